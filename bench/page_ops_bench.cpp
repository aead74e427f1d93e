// page-ops-bench [--dir DIR] [--rounds N]
//
// Page composition and merging against qpdf spawned directly on the same
// files with the same page groups. Inputs are PDFs of incompressible image
// pages made here: 20 MB of 200 pages, 100 MB of 500 pages, and a 50-page
// file to insert and merge. `compose` is timed from the bytes in memory to
// the answer's bytes (work folder, runner, read-back); rounds of ours and the
// reference alternate. Prints medians:
//   case size_mb ms qpdf_ms ratio peak_rss_mb
// peak_rss_mb is this process's peak above what it held before the call.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "pdf/page_fixtures.h"
#include "pdf/page_ops.h"
#include "pdf/qpdf.h"
#include "tools/cli/args.h"

// Each case pairs a call into page_ops with one or more qpdf command lines meant to give the same
// pages. Main writes the input files first, then for each input size builds the page requests and
// the matching qpdf page lists side by side, and collects them as rows. The inner loop runs a
// row's own call, records time and memory, clears its work folder and then times the reference.
// Changing a request means changing its command line too, or the ratio compares different work.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace page_ops = pdf::page_ops;
using bench_stats::Clock;

// Leaves through std::exit, so the cleanup at the end of main does not run and a temporary
// directory stays behind.
[[noreturn]] void die(const std::string& what) {
    std::cerr << "page-ops-bench: " << what << "\n";
    std::exit(1);
}

using bench_stats::median;
using bench_stats::reset_peak;
using bench_stats::status_kb;

// qpdf with these arguments, spawned and awaited directly.
double reference_ms(const fs::path& qpdf, const std::vector<std::string>& args) {
    // The first entry is the program path, as argv[0]. The pointers taken below refer to these
    // strings, so the vector must not change after that.
    std::vector<std::string> all{qpdf.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, qpdf.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        die("cannot start qpdf");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) die("waitpid");
    const double ms = bench_stats::ms_since(start);
    // qpdf exits with 3 when it succeeded with warnings, so its output still counts; other
    // non-zero codes and signals end the run.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3))
        die("the reference failed");
    return ms;
}

// Lists page numbers with both ends included: range(1, 7, 2) gives 1,3,5,7 and range(3, 1, -1)
// gives 3,2,1. The step must not be 0, as the loop would then not advance.
std::string range(int from, int to, int step = 1) {
    std::string text;
    for (int i = from; step > 0 ? i <= to : i >= to; i += step) {
        if (!text.empty()) text += ',';
        text += std::to_string(i);
    }
    return text;
}

// The commands in `reference` run in order and their times are added up; a later one may read what
// an earlier one wrote.
struct Row {
    std::string name;
    int size_mb;
    std::function<Result<page_ops::Bytes>(const fs::path& workdir)> ours;
    std::vector<std::vector<std::string>> reference;  // one run each
};

}  // namespace

int main(int argc, char** argv) {
    const cli::Syntax syntax("usage: page-ops-bench [--dir DIR] [--rounds N]", 0, 0, 2,
                             {"--dir", "--rounds"});
    const cli::Args args = cli::parse(syntax, argc, argv);
    fs::path dir = args.value("--dir").value_or("");
    const int rounds =
        args.value("--rounds") ? cli::positive(syntax, "--rounds", *args.value("--rounds")) : 5;
    // Remembers who made the directory: one passed with --dir is kept at the end, with the files
    // in it.
    const bool own_dir = dir.empty();
    if (own_dir) {
        char tmpl[] = "/tmp/page-ops-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) die("mkdtemp");
        dir = tmpl;
    }
    auto program = pdf::qpdf::Qpdf::bundled(fs::canonical("/proc/self/exe").parent_path());
    if (!program) die("no qpdf beside the program");
    const pdf::qpdf::Qpdf& qpdf = *program;
    // The reference runs the very program that the page_ops calls are given, so both sides use the
    // same qpdf.
    const fs::path q = qpdf.path();

    const fs::path small = dir / "fifty.pdf";
    page_fixtures::write_bytes(small, page_fixtures::image_pages_pdf(50, 5'000'000, 7));
    auto blank = page_ops::blank_page(595.28f, 841.89f);
    if (!blank) die(blank.error().to_string());
    // Only the reference needs the blank page as a file; the request describes blank pages by
    // their size.
    const fs::path blank_file = dir / "blank.pdf";
    page_fixtures::write_bytes(blank_file, *blank);

    std::cout << "case size_mb ms qpdf_ms ratio peak_rss_mb\n";
    int work_counter = 0;
    // Page weight differs as well as page count: about 100 kB per page in the first input, 200 kB
    // in the second.
    for (auto [pages, mb] : {std::pair{200, 20}, std::pair{500, 100}}) {
        const fs::path in = dir / ("in-" + std::to_string(mb) + ".pdf");
        const page_ops::Bytes bytes = page_fixtures::image_pages_pdf(pages, std::size_t(mb) * 1'000'000);
        page_fixtures::write_bytes(in, bytes);
        const fs::path out = dir / "ref-out.pdf";
        const fs::path mid = dir / "ref-mid.pdf";

        // reverse order, every 10th page dropped
        page_ops::PageOpsRequest reorder;
        std::string reorder_list;
        // One loop fills both lists, so they cannot drift apart. Requests count pages from 0 and
        // qpdf from 1: page 199 becomes index 198. Of 200 pages, 180 remain.
        for (int p = pages; p >= 1; --p) {
            if (p % 10 == 0) continue;
            reorder.pages.push_back({page_ops::CurrentSource{}, static_cast<std::uint32_t>(p - 1), 0});
            reorder_list += (reorder_list.empty() ? "" : ",") + std::to_string(p);
        }
        // the 50-page file after page 1, then 3 blank A4 pages, then the rest
        page_ops::PageOpsRequest insert;
        // With 200 input pages the result has 1 + 50 + 3 + 199 = 253 pages.
        insert.pages.push_back({page_ops::CurrentSource{}, 0, 0});
        for (std::uint32_t p = 0; p < 50; ++p)
            insert.pages.push_back({page_ops::FileSource{small.string()}, p, 0});
        const page_ops::PageSpec a4{
            page_ops::PageSource(std::in_place_type<page_ops::BlankSource>, 595.28f, 841.89f)};
        insert.pages.insert(insert.pages.end(), 3, a4);
        for (int p = 2; p <= pages; ++p)
            insert.pages.push_back({page_ops::CurrentSource{}, static_cast<std::uint32_t>(p - 1), 0});
        // every other page turned
        page_ops::PageOpsRequest rotate;
        // Odd pages get 90 degrees, the same set as range(1, pages, 2) in the reference's --rotate
        // argument.
        for (int p = 1; p <= pages; ++p)
            rotate.pages.push_back(
                {page_ops::CurrentSource{}, static_cast<std::uint32_t>(p - 1), p % 2 ? 90 : 0});

        // The lambdas capture by reference, so the rows must not outlive this pass of the loop.
        // The rotate reference needs two runs, the second reading the first one's output.
        std::vector<Row> rows = {
            {"reorder",
             mb,
             [&](const fs::path& w) { return page_ops::compose(qpdf, w, bytes, reorder); },
             {{"--empty", "--pages", in.string(), reorder_list, "--", out.string()}}},
            {"insert",
             mb,
             [&](const fs::path& w) { return page_ops::compose(qpdf, w, bytes, insert); },
             {{"--empty", "--pages", in.string(), "1", small.string(), range(1, 50), blank_file.string(),
               "1,1,1", in.string(), range(2, pages), "--", out.string()}}},
            {"rotate",
             mb,
             [&](const fs::path& w) { return page_ops::compose(qpdf, w, bytes, rotate); },
             {{in.string(), "--pages", in.string(), range(1, pages), "--", mid.string()},
              {mid.string(), "--rotate=+90:" + range(1, pages, 2), "--", out.string()}}},
            {"merge",
             mb,
             [&](const fs::path& w) {
                 // Merging gets paths instead of the bytes in memory, so any reading of the inputs
                 // falls within its measured time.
                 return page_ops::merge_files(qpdf, w, {in.string(), small.string()});
             },
             {{"--empty", "--pages", in.string(), "1-z", small.string(), "1-z", "--", out.string()}}},
        };
        for (const auto& row : rows) {
            std::vector<double> ours, theirs, peaks;
            for (int r = 0; r < rounds; ++r) {
                // A new name each round, so no call meets files left by an earlier one.
                const fs::path workdir = dir / ("work-" + std::to_string(++work_counter));
                // Taken before the peak is reset: if 150 MB are resident here and the peak reaches
                // 190 MB, the round records 40. Without the reset an earlier, higher peak would be
                // reported again. Memory of child processes is not included.
                const long before = status_kb("VmRSS");
                reset_peak();
                const auto start = Clock::now();
                auto result = row.ours(workdir);
                ours.push_back(bench_stats::ms_since(start));
                peaks.push_back((status_kb("VmHWM") - before) / 1024.0);
                if (!result) die(row.name + ": " + result.error().to_string());
                // Lets go of the answer before the reference runs; its time and peak are already
                // recorded.
                result = page_ops::Bytes{};
                fs::remove_all(workdir);

                double ms = 0;
                for (const auto& args : row.reference) ms += reference_ms(q, args);
                theirs.push_back(ms);
                // Removing a file that does not exist is no error, which matters because only the
                // rotate case writes `mid`.
                fs::remove(out);
                fs::remove(mid);
            }
            const double a = median(ours), b = median(theirs);
            std::printf("%s %d %.1f %.1f %.2f %.1f\n", row.name.c_str(), row.size_mb, a, b, a / b,
                        median(peaks));
            // Shows each row as soon as it is ready, even when stdout is a pipe or a file and
            // would be buffered.
            std::fflush(stdout);
        }
    }
    if (own_dir) fs::remove_all(dir);
    return 0;
}
