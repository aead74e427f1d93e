// save-bench [--dir DIR] [--phases]
//
// The verified save against the least any safe replace must do, on the same
// bytes and folders: write and flush the document into the jobs folder,
// write and flush it beside the target, one SHA-256, one `qpdf --check`, one
// rename. Sizes 1, 20 and 200 MB of incompressible two-page PDFs; rounds of
// both alternate. Prints medians: the times, their ratio, and the save's
// peak memory above what the process held before it (VmHWM after resetting
// it through /proc/self/clear_refs, minus the starting VmRSS). --phases adds
// the median time from each of the save's probe points to the next.
//
// A last row saves a content-heavy document (1,000 pages of dense text in
// compressed content streams, where `qpdf --check` dominates as on real
// manuals) against `qpdf --check` alone on the same bytes in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "db/connection.h"
#include "db/pool.h"
#include "files/big_pdf.h"
#include "files/fsutil.h"
#include "files/save.h"
#include "files/snapshot.h"
#include "paths.h"
#include "pdf/pdfium_backend.h"
#include "pdf/qpdf.h"
#include "pdf/validate.h"
#include "tools/cli/args.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = files::save::Bytes;

// std::exit does not unwind the stack, so the callers' locals are not destroyed and the clean-up
// at the end of main is not reached; the scratch folder stays on disk after a failure.
[[noreturn]] void die(const std::string& what) {
    std::cerr << "save-bench: " << what << "\n";
    std::exit(1);
}

using bench_stats::median;
using bench_stats::ms_since;
using bench_stats::reset_peak;
using bench_stats::status_kb;

// O_TRUNC lets rounds reuse the same names: an existing file is emptied and written again. The
// flush before return puts the cost of reaching the disk into the measured time instead of leaving
// it in the page cache.
void write_and_flush(const fs::path& path, const Bytes& bytes) {
    files::fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) die("cannot create " + path.string());
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // ::write may take fewer bytes than asked; Linux caps a single call a little under 2 GiB.
    // Pointer and count therefore advance by what was accepted, and the loop ends when nothing is
    // left.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) die("cannot write " + path.string());
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (files::fsutil::sync_fd(fd.get())) die("cannot flush " + path.string());
}

// What any safe replace costs at least.
double floor_round(const Bytes& bytes, const fs::path& jobs, const fs::path& docs,
                   const pdf::qpdf::Qpdf& qpdf) {
    // The steps run one after another inside one timed span, so the result is their sum. Any
    // failure ends the program, which keeps a partial round out of the medians.
    auto start = Clock::now();
    const fs::path work = jobs / "floor.pdf";
    write_and_flush(work, bytes);
    // The temporary file sits in the same folder as the final name because ::rename cannot move a
    // file across file systems, and within one it replaces the old file in a single step.
    const fs::path temp = docs / "~$floor.pdf";
    write_and_flush(temp, bytes);
    auto digest = files::snapshot::sha256_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A SHA-256 digest is 32 bytes, so its hex form has 64 characters; any other length means the
    // hash was not made.
    if (digest.size() != 64) die("no digest");
    if (auto checked = qpdf.check(temp, std::nullopt); !checked) die(checked.error().to_string());
    if (::rename(temp.c_str(), (docs / "floor.pdf").c_str()) != 0) die("cannot rename");
    // The clock is read before the work file is unlinked, so tidying up is not charged to the
    // floor.
    double took = ms_since(start);
    ::unlink(work.c_str());
    return took;
}

// `pages` pages, each one a content stream of a few hundred lines of text,
// written by qpdf with its streams compressed and no object streams.
Bytes content_heavy_pdf(int pages) {
    // The document is first assembled by hand as plain text, with object numbers and byte offsets
    // tracked along the way, then read and rewritten by qpdf, which compresses the streams.
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    // Records where the object starts before appending it, and numbers it by its position in
    // `offsets`. Numbers thus follow call order: 1 is the catalog, 2 the page tree, 3 the font.
    // The references written below rely on that order, so an extra object before the page loop
    // would shift them all.
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Each page uses two numbers, the page itself and its content stream: page 0 is objects 4 and
    // 5, page 1 is 6 and 7, and so on. The page tree names them before they are written.
    for (int p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        object(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            std::to_string(5 + 2 * p) + " 0 R >>");
        std::string content;
        for (int line = 0; line < 300; ++line) {
            content += "BT /F1 7 Tf " + std::to_string(36 + line % 4) + " " +
                       std::to_string(770 - line * 2.5) + " Td (Page " + std::to_string(p + 1) + " line " +
                       std::to_string(line) + ": the quick brown fox jumps over the lazy dog) Tj ET\n";
        }
        // /Length counts the content with its own last newline; the extra newline before
        // `endstream` lies outside the stream data.
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const std::size_t xref = pdf.size();
    // The count includes entry 0, the head of the free list, so 1,000 pages give 3 + 2,000 objects
    // and a count of 2,004.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes: ten offset digits, a space, five
        // generation digits, a space, the letter, and a two-byte line end, here space and newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    QPDF q;
    // qpdf reads from this buffer without owning it, so `pdf` must stay alive and unchanged until
    // the writer is done.
    q.processMemoryFile("content-heavy", pdf.data(), pdf.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setCompressStreams(true);
    w.setObjectStreamMode(qpdf_o_disable);
    w.write();
    // The shared pointer keeps the writer's output alive while the bytes are copied out of it.
    const auto buffer = w.getBufferSharedPointer();
    const auto* data = buffer->getBuffer();
    return Bytes(data, data + buffer->getSize());
}

}  // namespace

// Sets up one scratch folder with a database and documents, loads the PDF engine and qpdf, then
// prints two tables: saves against the floor by size, and the content-heavy save against the check
// alone.
int main(int argc, char** argv) {
    fs::path base = std::getenv("TMPDIR") ? fs::path(std::getenv("TMPDIR")) : fs::path("/tmp");
    const cli::Syntax syntax("usage: save-bench [--dir DIR] [--phases]", 0, 0, 1, {"--dir"}, {"--phases"});
    const cli::Args args = cli::parse(syntax, argc, argv);
    // --dir wins over TMPDIR, which wins over /tmp. The choice decides which file system is
    // measured.
    if (auto dir = args.value("--dir")) base = *dir;
    const bool phases = args.has("--phases");
    std::string tmpl = (base / "save-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and `top` may be
    // taken from it only afterwards.
    if (!::mkdtemp(tmpl.data())) die("cannot make a folder in " + base.string());
    const fs::path top = tmpl;
    const auto data_paths = paths::AppPaths::under(top / "data");
    if (auto made = data_paths.ensure(); !made) die(made.error().to_string());
    const fs::path docs = top / "docs";
    fs::create_directories(docs);
    auto pool = db::open_database(data_paths.db);
    if (!pool) die(pool.error().to_string());

    // The programs beside the executable, as the application finds them.
    const fs::path resources = fs::canonical("/proc/self/exe").parent_path();
    auto load = pdf::pdfium_backend::init_pdfium(pdf::pdfium_backend::library_path(resources));
    if (!load.engine) die(load.error);
    auto qpdf = pdf::qpdf::Qpdf::bundled(resources);
    if (!qpdf) die("qpdf not found beside the executable");
    // The engine is moved into the validator and must not be used through `load` again; `qpdf` is
    // still needed below for the floor and the lone check.
    const pdf::validate::NativeValidator validator(std::move(load.engine), qpdf);
    ::unsetenv("SORRELWICK_HISTORY_KEEP");

    std::printf("%8s %9s %9s %6s %8s %9s\n", "size", "save_ms", "floor_ms", "ratio", "peak_mb", "peak/size");
    struct Size {
        std::size_t bytes;
        int rounds;
    };
    for (Size size : {Size{1'000'000, 5}, Size{20'000'000, 5}, Size{200'000'000, 3}}) {
        const Bytes bodies[2] = {save_fixtures::big_pdf(size.bytes, 11),
                                 save_fixtures::big_pdf(size.bytes, 12)};
        const fs::path target = docs / ("target-" + std::to_string(size.bytes) + ".pdf");
        // The target starts with body 1 and round 0 saves body 0, so each save is given the other
        // body from the one the target holds: rounds 0, 1, 2 write 0, 1, 0.
        write_and_flush(target, bodies[1]);
        std::vector<double> saves, floors, peaks;
        std::vector<std::pair<std::string, std::vector<double>>> steps;
        for (int round = 0; round < size.rounds; ++round) {
            const Bytes& body = bodies[round % 2];
            floors.push_back(floor_round(body, data_paths.jobs, docs, *qpdf));

            // The copy is made before the peak is reset and the starting VmRSS is read, so the
            // input itself belongs to the baseline. Made later, it would add the document's size
            // to the reported peak.
            Bytes copy = body;
            reset_peak();
            const long rss_before = status_kb("VmRSS");
            files::save::SaveOptions options;
            options.targetPath = target.string();
            auto start = Clock::now();
            files::save::SaveHooks hooks;
            std::size_t step = 0;
            auto last = start;
            // Steps are matched between rounds by position, not by name, so a point reported twice
            // in one save gets two rows. `last` begins at the start of the save, which makes the
            // first row the time up to the first point, and it is read anew after the bookkeeping
            // so that this work is not charged to the next step. Time after the final point has no
            // row.
            hooks.probe = [&](std::string_view point) {
                if (!phases) return;
                if (steps.size() <= step) steps.emplace_back(std::string(point), std::vector<double>{});
                steps[step++].second.push_back(ms_since(last));
                last = Clock::now();
            };
            auto saved =
                files::save::save_pdf(**pool, data_paths, validator, std::move(copy), options, hooks);
            saves.push_back(ms_since(start));
            if (!saved) die(saved.error().to_string());
            peaks.push_back(static_cast<double>(status_kb("VmHWM") - rss_before) / 1024.0);
        }
        // The label comes from the real length of the body, not from the size that was asked for.
        const double mb = static_cast<double>(bodies[0].size()) / 1e6;
        const double save_ms = median(saves), floor_ms = median(floors), peak = median(peaks);
        std::printf("%6.0fMB %9.1f %9.1f %6.2f %8.1f %9.2f\n", mb, save_ms, floor_ms, save_ms / floor_ms,
                    peak, peak / mb);
        // Without --phases the probe returns at once, `steps` stays empty and this loop prints
        // nothing.
        for (const auto& [point, times] : steps)
            std::printf("    to %-13s %9.1f\n", point.c_str(), median(times));
        // Pushes each row out before the next, slower size begins, also when stdout is a pipe or a
        // file.
        std::fflush(stdout);
    }

    // The content-heavy document: the save against the check alone.
    {
        const Bytes body = content_heavy_pdf(1000);
        const fs::path target = docs / "content-heavy.pdf";
        // The check gets its own file, since each save replaces the target while this one stays as
        // written.
        const fs::path alone = docs / "check-alone.pdf";
        write_and_flush(target, body);
        write_and_flush(alone, body);
        std::vector<double> saves, checks, peaks;
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            if (auto checked = qpdf->check(alone, std::nullopt); !checked) die(checked.error().to_string());
            checks.push_back(ms_since(start));

            // As in the size table, the copy comes before the reset and the baseline reading. Here
            // every round saves the same body, and no hooks are passed, so --phases adds no rows
            // for this document.
            Bytes copy = body;
            reset_peak();
            const long rss_before = status_kb("VmRSS");
            files::save::SaveOptions options;
            options.targetPath = target.string();
            start = Clock::now();
            auto saved = files::save::save_pdf(**pool, data_paths, validator, std::move(copy), options);
            saves.push_back(ms_since(start));
            if (!saved) die(saved.error().to_string());
            peaks.push_back(static_cast<double>(status_kb("VmHWM") - rss_before) / 1024.0);
        }
        const double mb = static_cast<double>(body.size()) / 1e6;
        const double save_ms = median(saves), check_ms = median(checks), peak = median(peaks);
        std::printf("\n%-16s %9s %9s %6s %8s %9s\n", "content-heavy", "save_ms", "check_ms", "ratio",
                    "peak_mb", "peak/size");
        std::printf("%6.1fMB %-7s %9.1f %9.1f %6.2f %8.1f %9.2f\n", mb, "1000p", save_ms, check_ms,
                    save_ms / check_ms, peak, peak / mb);
        std::fflush(stdout);
    }
    std::error_code ec;
    // The error_code form does not throw; a folder that cannot be removed leaves the printed
    // results and the exit code as they are.
    fs::remove_all(top, ec);
    return 0;
}
