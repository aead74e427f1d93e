// The append tool over every sample: the input stays an unchanged prefix,
// qpdf accepts the result as it accepted the input, the new section is of the
// input's kind and chains to it, new objects are numbered above what
// `qpdf --show-xref` lists, and poppler finds the Japanese text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <set>
#include <sstream>

#include "pdf/update_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// The status is the exit code, or -1 if the command did not exit normally, which matches none of
// the codes expected below.
struct Ran {
    int status;
    std::string out, err;
};

// Arguments are paths inside the test's own folder and plain words.
Ran run(const std::string& command, const fs::path& dir) {
    // Each run overwrites these two files, so their text is read into the result before the next
    // command starts.
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const int rc = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
}

std::string tool() {
    return (fs::path(SW_BUILD_DIR) / "sw-pdf-append").string();
}
// The qpdf from the build folder, not one found on the PATH; pdftotext, by contrast, is looked up
// there.
std::string qpdf() {
    return (fs::path(SW_BUILD_DIR) / "resources" / "linux" / "qpdf" / "bin" / "qpdf").string();
}

// Takes the last startxref, since an updated file holds one for each section. The 10 skips the
// nine letters and the line break.
long long last_startxref(const std::string& pdf) {
    return std::stoll(pdf.substr(pdf.rfind("startxref") + 10));
}

// Each listed line starts with the object number, and stoi stops at the first character that is
// not a digit. With no output the answer is 0; a line that starts otherwise makes stoi throw,
// which fails the test.
int highest_listed(const fs::path& pdf, const fs::path& dir) {
    Ran r = run(qpdf() + " --show-xref " + pdf.string(), dir);
    std::istringstream lines(r.out);
    int highest = 0;
    for (std::string line; std::getline(lines, line);) highest = std::max(highest, std::stoi(line));
    return highest;
}

// One row for each sample, in the order in which update_fixtures::good() returns them.
struct Expect {
    std::string name;
    const char* kind;
    // What the update copies: the page, or its referenced /Annots array.
    int replaced;
};

class AppendTool : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so no files carry over from one test
    // to the next.
    testing_support::TempDir tmp;

    // Runs the tool on `in` and checks everything that must hold of any
    // successful update; answers the tool's report.
    nlohmann::json append_and_check(const fs::path& in, const fs::path& out, const char* kind,
                                    const std::string& text = "") {
        const std::string input = read_file(in);
        Ran r = run(tool() + " " + in.string() + " " + out.string() + (text.empty() ? "" : " " + text),
                    tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string output = read_file(out);
        EXPECT_EQ(output.compare(0, input.size(), input), 0) << "input is not an unchanged prefix";
        // The two statuses are compared with each other, not with 0, so a sample that qpdf already
        // complains about passes as long as the update does not change the verdict.
        EXPECT_EQ(run(qpdf() + " --check " + out.string(), tmp.path()).status,
                  run(qpdf() + " --check " + in.string(), tmp.path()).status);

        // With exceptions off, bad JSON gives a discarded value that is not an object. The early
        // return then keeps the lookups below from running on it, and callers test for the same
        // thing.
        nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << r.out;
        if (!report.is_object()) return report;
        EXPECT_EQ(report["xref"], kind);
        EXPECT_EQ(report["prev"], last_startxref(input));
        EXPECT_EQ(report["startxref"], last_startxref(output));
        // If qpdf lists 7 as the highest number, the font, the appearance and the annotation must
        // be 8, 9 and 10.
        const int first = highest_listed(in, tmp.path()) + 1;
        EXPECT_EQ(report["added"], (nlohmann::json{first, first + 1, first + 2}));

        // The last section is of the input's kind and chains to it.
        const std::size_t header = output.find("%PDF-");
        const std::string at = output.substr(header + report["startxref"].get<std::size_t>(), 32);
        // A cross-reference stream is an object itself and takes the number after the three
        // additions, first + 3, though the report does not list it as added.
        if (std::string(kind) == "table")
            EXPECT_TRUE(at.starts_with("xref\n")) << at;
        else
            EXPECT_TRUE(at.starts_with(std::to_string(first + 3) + " 0 obj\n")) << at;
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(out.c_str());
        // The trailer qpdf answers with belongs to the newest section, so this reads the link the
        // update wrote. For a table it must not carry an /XRefStm entry over from the input.
        EXPECT_EQ(q.getTrailer().getKey("/Prev").getIntValue(), report["prev"].get<long long>());
        if (std::string(kind) == "stream")
            EXPECT_EQ(q.getTrailer().getKey("/Type").getName(), "/XRef");
        else
            EXPECT_FALSE(q.getTrailer().hasKey("/XRefStm"));
        return report;
    }
};

TEST_F(AppendTool, AppendsToEveryKindOfFileAndToItsOwnOutput) {
    const std::vector<Expect> expects{
        {"classic", "table", 3},       {"object-streams", "stream", 4}, {"linearized", "table", 5},
        {"junk-prefix", "table", 3},   {"no-final-eol", "table", 3},    {"size-40", "table", 3},
        {"hybrid", "table", 5},        {"inherited-box", "table", 3},   {"indirect-annots", "table", 4},
        {"direct-annots", "table", 3}, {"dangling-high", "table", 3},   {"kids-cycle", "table", 3},
    };
    const auto samples = update_fixtures::good();
    // Stops the test here, since the loop indexes both lists with the same i.
    ASSERT_EQ(samples.size(), expects.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Expect& e = expects[i];
        ASSERT_EQ(samples[i].name, e.name);
        SCOPED_TRACE(e.name);
        const fs::path in = tmp / (e.name + ".pdf"), out = tmp / (e.name + "-1.pdf"),
                       out2 = tmp / (e.name + "-2.pdf");
        write_file(in, samples[i].bytes);
        nlohmann::json first = append_and_check(in, out, e.kind);
        // Without a report there is nothing to compare, so go on to the next sample.
        if (!first.is_object()) continue;
        // Braces around one number make a one-element array, here [3] for most rows: a single
        // existing object is rewritten.
        EXPECT_EQ(first["replaced"], nlohmann::json{e.replaced});

        // The second run takes the first one's output, so it meets an /Annots that already has an
        // entry and a file that already has an update.
        nlohmann::json second = append_and_check(out, out2, e.kind, "日本語のテキスト");
        if (!second.is_object()) continue;
        EXPECT_EQ(second["prev"], first["startxref"]);

        // Both texts must turn up, which shows that the second update added to the annotations and
        // did not replace them.
        Ran text = run("pdftotext -q " + out2.string() + " -", tmp.path());
        EXPECT_NE(text.out.find("日本語のテキスト"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("こんにちは Hello"), std::string::npos) << text.out;
    }
}

TEST_F(AppendTool, PlacesTheAnnotationByTheNearestMediaBox) {
    write_file(tmp / "in.pdf", update_fixtures::inherited_box());
    ASSERT_EQ(
        run(tool() + " " + (tmp / "in.pdf").string() + " " + (tmp / "out.pdf").string(), tmp.path()).status,
        0);
    QPDF q;
    q.processFile((tmp / "out.pdf").c_str());
    // Object 3 is the page in this sample, and the new annotation is the first entry of its
    // /Annots.
    QPDFObjectHandle annot = q.getObject(3, 0).getKey("/Annots").getArrayItem(0);
    // Follows from a box with its left edge at 10 and its top at 620: 10 + 36 = 46 and 620 - 36 =
    // 584.
    EXPECT_EQ(annot.getKey("/Rect").unparse(), "[ 46.00 524.00 346.00 584.00 ]");
    EXPECT_EQ(annot.getKey("/Subtype").getName(), "/FreeText");
    EXPECT_EQ(annot.getKey("/Contents").getUTF8Value(), "こんにちは Hello");
    QPDFObjectHandle ap = annot.getKey("/AP").getKey("/N");
    EXPECT_EQ(ap.getDict().getKey("/BBox").unparse(), "[ 0 0 300 60 ]");
    EXPECT_EQ(ap.getDict().getKey("/Resources").getKey("/Font").getKey("/SWJP").getKey("/BaseFont").getName(),
              "/KozGoPr6N-Regular");
    auto data = ap.getStreamData();
    // Compared byte for byte. In the hex text the five kana run from 3053 to 306F, then 0020 is
    // the space and 0048 the H.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "q\n1 w\n0 0 0 RG\n0.5 0.5 299 59 re\nS\nQ\nBT\n/SWJP 24 Tf\n6 18 Td\n"
              "<30533093306B3061306F002000480065006C006C006F> Tj\nET\n");
}

TEST_F(AppendTool, ExitCodes) {
    for (const auto& f : update_fixtures::encrypted()) {
        write_file(tmp / "in.pdf", f.bytes);
        Ran r = run(tool() + " " + (tmp / "in.pdf").string() + " " + (tmp / "out.pdf").string(), tmp.path());
        EXPECT_EQ(r.status, 3) << f.name;
        EXPECT_EQ(r.err, "encrypted\n") << f.name;
    }
    for (const auto& f : update_fixtures::damaged()) {
        write_file(tmp / "in.pdf", f.bytes);
        Ran r = run(tool() + " " + (tmp / "in.pdf").string() + " " + (tmp / "out.pdf").string(), tmp.path());
        EXPECT_EQ(r.status, 2) << f.name;
        EXPECT_TRUE(r.err.starts_with("PDFの解析に失敗しました: ")) << f.name << ": " << r.err;
        // The report is printed after the output has been written, so a failure leaves stdout
        // empty.
        EXPECT_TRUE(r.out.empty()) << f.name;
    }
    // No arguments at all is a usage error.
    EXPECT_EQ(run(tool(), tmp.path()).status, 1);
    EXPECT_EQ(
        run(tool() + " " + (tmp / "missing.pdf").string() + " " + (tmp / "out.pdf").string(), tmp.path())
            .status,
        1);
    // The output's folder is a file.
    write_file(tmp / "in.pdf", update_fixtures::one_page());
    write_file(tmp / "file", "");
    EXPECT_EQ(
        run(tool() + " " + (tmp / "in.pdf").string() + " " + (tmp / "file" / "out.pdf").string(), tmp.path())
            .status,
        1);
}

}  // namespace
