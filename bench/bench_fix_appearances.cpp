// Times the appearance rebuild on a large document against a plain qpdf
// rewrite of it, and compares the rebuild's peak memory with a baseline that
// only loads, opens and reads the same objects. Each peak is measured in a
// child process of its own (this program run again), so neither sees the
// other's memory; each reads its own high-water mark.
//
//   bench_fix_appearances [pages]     (default 500 pages, 10 annotations each)
//   bench_fix_appearances --write FILE [pages]    writes the document only
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "pdf/freetext_ap/walk.h"
#include "pdf/incremental.h"
#include "pdf/shape_ap/pass.h"
#include "text/unicode.h"
#include "tools/cli/args.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A PDF text string in UTF-16BE with its byte-order mark.
std::string utf16(std::string_view utf8) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text::encode_utf16(text::decode_utf8(utf8))) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// Per page: three Japanese free texts, three lines with scaled heads, two
// speech bubbles and two measurements, so both passes work on every page.
std::string make_document(int pages) {
    QPDF q;
    q.emptyPDF();
    QPDFPageDocumentHelper helper(q);
    auto str = [](const std::string& s) { return QPDFObjectHandle::newString(s); };
    for (int p = 0; p < pages; ++p) {
        QPDFObjectHandle page = q.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 600 800] /Resources << >> >>"));
        page.replaceKey("/Contents", q.newStream("0 0 1 rg 20 20 10 10 re f\n"));
        QPDFObjectHandle annots = QPDFObjectHandle::newArray();
        for (int i = 0; i < 3; ++i) {
            QPDFObjectHandle a = QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /FreeText /DA (/Helv 14 Tf 0 g) /Rect [50 " +
                std::to_string(700 - 60 * i) + " 300 " + std::to_string(750 - 60 * i) + "] >>");
            a.replaceKey("/Contents", str(utf16("こんにちは、ページの注釈です")));
            annots.appendItem(q.makeIndirectObject(a));
        }
        for (int i = 0; i < 3; ++i) {
            const std::string y = std::to_string(500 - 30 * i);
            QPDFObjectHandle a =
                QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Line /Rect [40 0 260 600] /L [50 " + y +
                                        " 250 " + y + "] /LE [/None /ClosedArrow] /BS << /W 2 >> >>");
            a.replaceKey("/EPDFCustom", str("{\"swArrow\":2}"));
            annots.appendItem(q.makeIndirectObject(a));
        }
        for (const char* shape : {"cloud", "roundRect"}) {
            QPDFObjectHandle a = QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [330 520 550 660]"
                " /CL [340 470 360 520] /DA (0 0 0 rg /Helv 18 Tf) /C [1 1 0.8] >>");
            a.replaceKey("/Contents", str(utf16("雲です")));
            a.replaceKey("/EPDFCustom", str(std::string("{\"swFont\":null,\"swBubble\":\"") + shape + "\"}"));
            annots.appendItem(q.makeIndirectObject(a));
        }
        for (const char* kind : {"area", "perimeter"}) {
            QPDFObjectHandle a = QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Polygon /Rect [48 98 252 302]"
                " /Vertices [50 100 250 100 250 300 50 300] /C [0.08 0.4 0.75] >>");
            a.replaceKey(
                "/EPDFCustom",
                str(utf16(std::string("{\"swMeasure\":{\"kind\":\"") + kind +
                          "\",\"fs\":12,\"text\":\"40000 ㎡\",\"lx\":100,\"ly\":-100,\"w\":60,\"h\":16}}")));
            annots.appendItem(q.makeIndirectObject(a));
        }
        page.replaceKey("/Annots", annots);
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setStaticID(true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string_view view(const std::vector<std::uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// What the save does: the received bytes, then the rebuild, then the new
// document as one buffer.
std::size_t rebuild(const std::vector<std::uint8_t>& bytes) {
    auto r = pdf::shape_ap::rebuild_appearances(view(bytes));
    if (!r) return bytes.size();
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + r->update.size());
    out.assign(bytes.begin(), bytes.end());
    out.insert(out.end(), r->update.begin(), r->update.end());
    return out.size();
}

// Loads, opens and resolves what the passes read, writing nothing.
std::size_t baseline(const std::vector<std::uint8_t>& bytes) {
    auto opened = pdf::incremental::open(std::string(view(bytes)));
    auto* doc = std::get_if<pdf::incremental::Doc>(&opened);
    if (!doc) return 0;
    auto found = pdf::freetext_ap::annotations(*doc);
    std::size_t keys = 0;
    if (found)
        for (auto& f : *found) keys += f.dict.getKeys().size() + f.dict.getKey("/AP").isDictionary();
    return keys;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The peak resident size of this process so far, in KiB.
long own_peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Runs this program as a child in `mode` on `file`; the peak it reports.
long child_peak_kib(const std::string& self, const char* mode, const fs::path& file) {
    const std::string cmd = "'" + self + "' --child " + mode + " '" + file.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    long kib = -1;
    if (std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    return ::pclose(pipe) == 0 ? kib : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // --child MODE FILE is how the benchmark runs one measured side in a
    // process of its own.
    const cli::Syntax syntax("usage: bench_fix_appearances [PAGES] | --write FILE [PAGES]", 0, 2, 2,
                             {"--child", "--write"});
    const cli::Args args = cli::parse(syntax, argc, argv);
    if (auto mode = args.value("--child")) {
        if (args.plain.size() != 1) cli::usage_error(syntax);
        const auto bytes = read_bytes(args.plain[0]);
        const std::size_t n = *mode == "rebuild" ? rebuild(bytes) : baseline(bytes);
        std::printf("%ld\n", own_peak_kib());
        return n > 0 ? 0 : 1;
    }
    if (auto file = args.value("--write")) {
        if (args.plain.size() > 1) cli::usage_error(syntax);
        const std::string doc =
            make_document(args.plain.empty() ? 500 : cli::positive(syntax, "PAGES", args.plain[0]));
        std::ofstream(*file, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
        return 0;
    }
    if (args.plain.size() > 1) cli::usage_error(syntax);
    const int pages = args.plain.empty() ? 500 : cli::positive(syntax, "PAGES", args.plain[0]);
    const fs::path dir = fs::temp_directory_path() / ("sw-bench-fix-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in.pdf";
    {
        const std::string doc = make_document(pages);
        std::ofstream(in, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
    }
    const auto bytes = read_bytes(in);
    const fs::path self = fs::read_symlink("/proc/self/exe");

    std::vector<double> ours, theirs;
    std::size_t out_size = 0;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        out_size = rebuild(bytes);
        ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        const std::string cmd = "qpdf '" + in.string() + "' '" + (dir / "rewritten.pdf").string() + "'";
        if (std::system(cmd.c_str()) != 0) std::cerr << "qpdf rewrite failed\n";
        theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const long peak_rebuild = child_peak_kib(self.string(), "rebuild", in);
    const long peak_base = child_peak_kib(self.string(), "baseline", in);
    const double file_kib = static_cast<double>(bytes.size()) / 1024;

    std::printf("pages %d, annotations %d, file %.1f KiB, rebuilt file %.1f KiB\n", pages, pages * 10,
                file_kib, static_cast<double>(out_size) / 1024);
    std::printf(
        "fix_appearances  median %.3f s\nqpdf rewrite     median %.3f s\nratio (rebuild / rewrite) %.2f\n",
        median(ours), median(theirs), median(ours) / median(theirs));
    std::printf("peak rebuild %ld KiB, peak baseline %ld KiB, baseline + file %.0f KiB: %s\n", peak_rebuild,
                peak_base, peak_base + file_kib, peak_rebuild <= peak_base + file_kib ? "within" : "over");
    fs::remove_all(dir);
    return 0;
}
