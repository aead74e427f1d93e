// Page composition and merging: the option reader, the size and rotation
// rules, the argument lists qpdf receives (a fake qpdf records them) and the
// documents the real qpdf makes of them (judged by poppler's tools).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <future>
#include <limits>
#include <regex>
#include <sstream>

#include "app/option_header.h"
#include "base/json_strict.h"
#include "pdf/fixtures.h"
#include "pdf/page_fixtures.h"
#include "pdf/page_ops.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace page_ops = pdf::page_ops;
using page_ops::BlankSource;
using page_ops::CurrentSource;
using page_ops::FileSource;
using page_ops::PageOpsRequest;
using page_ops::PageSpec;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Gives "<ok>" for a success, so the test output shows an unexpected success plainly and no caller
// has to ask for an error that isn't there.
std::string failure(const Result<page_ops::Bytes>& r) {
    return r ? std::string("<ok>") : r.error().to_string();
}
std::string key_of(const Result<page_ops::Bytes>& r) {
    return r ? std::string("<ok>") : std::string(r.error().message_key());
}

// The answers of compose and merge_files are byte vectors, so files are read into the same type to
// compare the two directly.
page_ops::Bytes bytes_of(const fs::path& path) {
    std::string text = read_file(path);
    return page_ops::Bytes(text.begin(), text.end());
}

// Runs a shell command and collects its standard output until the pipe ends. The exit status is
// dropped and a command that can't start gives an empty string, so a failing tool shows up as a
// missing page or text in the comparison.
std::string run_text(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// What a reader sees of each page: its text, its size and its rotation.
struct PageView {
    std::string text;
    std::string size;  // "595.28 x 841.89"
    int rotation = 0;
    // Lets whole page lists be compared with one EXPECT_EQ.
    bool operator==(const PageView&) const = default;
};
// The test library uses this to print both lists when they differ.
std::ostream& operator<<(std::ostream& os, const PageView& p) {
    return os << "{" << p.text << ", " << p.size << ", " << p.rotation << "}";
}

// Takes sizes and rotations from a single pdfinfo run and then the text from one pdftotext run per
// page. The limit of 1000 is far above the page counts used here. The size is that of the page
// before turning, so a turned A4 page still reads 595.28 x 841.89 and has its angle in `rotation`.
std::vector<PageView> pages_of(const fs::path& pdf, const std::string& password = {}) {
    const std::string pw = password.empty() ? "" : " -upw " + password;
    const std::string info = run_text("pdfinfo" + pw + " -f 1 -l 1000 '" + pdf.string() + "' 2>/dev/null");
    std::vector<PageView> pages;
    // For a line such as "Page 1 size: 595.28 x 841.89 pts" the second group is the part between
    // the colon and the unit, in the form kA4 and kLetter have.
    std::regex size_line(R"(Page\s+(\d+) size:\s+([\d.]+ x [\d.]+) pts)");
    std::regex rot_line(R"(Page\s+(\d+) rot:\s+(\d+))");
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, size_line)) {
            // The size line opens a new page and the rot line after it fills in the same one, so
            // the order of the two in pdfinfo's output matters.
            pages.push_back(PageView{});
            pages.back().size = m[2];
        } else if (std::regex_search(line, m, rot_line) && !pages.empty()) {
            pages.back().rotation = std::stoi(m[2]);
        }
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        std::string text =
            run_text("pdftotext" + pw + " -f " + n + " -l " + n + " '" + pdf.string() + "' - 2>/dev/null");
        // pdftotext adds line breaks and a form feed after each page. With all white space gone a
        // page is just its label, and a blank page is an empty string. The cast is needed because
        // isspace is undefined for negative values.
        text.erase(
            std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace((unsigned char)c); }),
            text.end());
        pages[i].text = text;
    }
    return pages;
}

// The index counts from 0, while the labels and qpdf's ranges count from 1: current(0) is the page
// labelled A1.
PageSpec current(std::uint32_t index, std::int32_t rotate = 0) {
    return PageSpec{CurrentSource{}, index, rotate};
}
PageSpec file(const fs::path& path, std::uint32_t index = 0) {
    return PageSpec{FileSource{path.string()}, index, 0};
}
// A blank page has no index; 0 is only a filler here, and a case further down shows that another
// value changes nothing.
PageSpec blank(float w, float h, std::int32_t rotate = 0) {
    return PageSpec{BlankSource{w, h}, 0, rotate};
}
// No password and an empty password are two different requests. The second one still puts a
// --password= argument on qpdf's command line.
PageOpsRequest req(std::vector<PageSpec> pages, std::optional<std::string> password = std::nullopt) {
    return PageOpsRequest{std::move(pages), std::move(password)};
}

// Floats, because the request holds its sizes as floats. The strings below are what pdfinfo prints
// for the same sizes.
constexpr float kA4W = 595.28f, kA4H = 841.89f;
const std::string kA4 = "595.28 x 841.89";
const std::string kLetter = "612 x 792";

// A4.pdf holds A1-A3 on A4 pages, B.pdf B1-B2 on Letter pages.
class PageOpsFiles : public ::testing::Test {
  protected:
    // `a` and `b` already have their paths when this body runs, as members are initialised before
    // it.
    PageOpsFiles() {
        page_fixtures::write_bytes(a, page_fixtures::labelled_pdf("A", 3, 595.28, 841.89));
        page_fixtures::write_bytes(b, page_fixtures::labelled_pdf("B", 2, 612, 792));
    }
    // Only names a folder and does not create it: compose wants to make the folder itself and
    // refuses one that is already there.
    fs::path work(const std::string& name = "pages-1") { return jobs.path() / name; }
    bool exists(const fs::path& p) {
        std::error_code ec;
        // symlink_status doesn't follow links, so a dangling link would count as existing too.
        // With the error code an absent path is no exception.
        return fs::exists(fs::symlink_status(p, ec));
    }

    // Declared before `a` and `b`, whose paths are built from it. The work folders go to a
    // temporary folder of their own, away from the input files.
    testing_support::TempDir dir;
    testing_support::TempDir jobs;
    fs::path a = dir / "A.pdf";
    fs::path b = dir / "B.pdf";
};

// ---------------------------------------------------------------- reader

TEST(PageOpsReader, ReadsTheRequestAndRefusesBadMembers) {
    struct Case {
        const char* header;
        const char* failure;  // empty: accepted; else a part of the reader's text
    };
    // An empty page list passes the reader and is refused later by compose. A null password counts
    // as none, and unknown members are ignored. The numbers lie just outside their types:
    // 4294967296 is one more than the largest unsigned 32-bit value, and 2147483648 one more than
    // the largest signed one.
    const Case cases[] = {
        {R"({"pages":[{"source":{"kind":"current"}}]})", ""},
        {R"({"pages":[],"password":null,"extra":1})", ""},
        {R"({"pages":[{"source":{"kind":"current"},"index":-1}]})",
         "member `index`: expected an unsigned 32-bit"},
        {R"({"pages":[{"source":{"kind":"current"},"index":1.5}]})",
         "member `index`: expected an unsigned 32-bit"},
        {R"({"pages":[{"source":{"kind":"current"},"index":4294967296}]})", "member `index`"},
        {R"({"pages":[{"source":{"kind":"current"},"rotate":2147483648}]})",
         "member `rotate`: expected a signed"},
        {R"({"pages":[{"source":{"kind":"Current"}}]})",
         "member `kind`: unknown variant `Current`, expected one of `current`, `file`, `blank`"},
        {R"({"pages":[{"source":{"kind":"foo"}}]})", "unknown variant `foo`"},
        {R"({"pages":[{"source":{"kind":"blank","height":10}}]})", "missing member `width`"},
        {R"({"pages":[{"source":{"kind":"blank","width":10}}]})", "missing member `height`"},
        {R"({"pages":[{"source":{"kind":"file"}}]})", "missing member `path`"},
        {R"({"pages":[{"source":{}}]})", "missing member `kind`"},
        {R"({"pages":[{"index":0}]})", "missing member `source`"},
        {R"({"password":"x"})", "missing member `pages`"},
        {R"({"pages":[],"pages":[]})", "duplicate member `pages`"},
        {R"({"pages":[{"source":{"kind":"current"}}],"password":3})", "member `password`: expected a string"},
        {R"({"pages":[{"source":{"kind":"blank","width":"1","height":1}}]})",
         "member `width`: expected a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Goes through json_header as a real request would, so the key and the header name are
        // checked along with the reader's own text.
        auto read = app::json_header<PageOpsRequest>(std::vector<app::Header>{{"x-page-ops", c.header}},
                                                     "x-page-ops", page_ops::read_request);
        if (std::string(c.failure).empty()) {
            EXPECT_TRUE(read.ok()) << read.error().to_string();
            continue;
        }
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message_key(), "native.command.headerInvalid");
        EXPECT_EQ(read.error().message_params().at("name"), MessageParam("x-page-ops"));
        EXPECT_NE(read.error().to_string().find(c.failure), std::string::npos) << read.error().to_string();
    }
}

TEST(PageOpsReader, KeepsValuesAndDefaults) {
    // Holds the outermost values that must still be accepted: the largest unsigned index and the
    // smallest signed rotation. Whether such a page or angle makes sense is decided later, not by
    // the reader.
    auto value = base::json::parse_strict(
        R"({"pages":[{"source":{"kind":"file","path":"/d/B.pdf"},"index":4294967295,"rotate":-2147483648},
                     {"source":{"kind":"blank","width":595.28,"height":1e39}},{"source":{"kind":"current"}}],
            "password":""})");
    ASSERT_TRUE(value.ok());
    auto read = page_ops::read_request(*value);
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    ASSERT_EQ(read->pages.size(), 3u);
    EXPECT_EQ(std::get<FileSource>(read->pages[0].source).path, "/d/B.pdf");
    EXPECT_EQ(read->pages[0].index, 4294967295u);
    EXPECT_EQ(read->pages[0].rotate, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(std::get<BlankSource>(read->pages[1].source).width, 595.28f);
    // 1e39 is more than a float can hold and turns into infinity. The reader lets it through, and
    // blank_size_ok refuses it afterwards.
    EXPECT_EQ(std::get<BlankSource>(read->pages[1].source).height, std::numeric_limits<float>::infinity());
    EXPECT_EQ(read->pages[2].index, 0u);
    EXPECT_EQ(read->pages[2].rotate, 0);
    // The empty string must stay a value. If it were read as no password, the --password= argument
    // would be lost.
    EXPECT_EQ(read->password, std::optional<std::string>(""));

    auto none = page_ops::read_request(*base::json::parse_strict(R"({"pages":[],"password":null})"));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->password, std::nullopt);
}

// ---------------------------------------------------------------- rules

TEST(PageOpsRules, BlankSizesAndTheirKeys) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float side;
        bool ok;
    };
    // Both limits are allowed, from 1 to 14400. Floats near 14400 lie about 0.001 apart, so
    // 14'400.001f is the very next one above the limit and shows that the comparison has no slack.
    const Case sides[] = {{1.0f, true},         {14'400.0f, true}, {595.28f, true}, {0.999f, false},
                          {14'400.001f, false}, {-1.0f, false},    {0.0f, false},   {inf, false},
                          {3.4e38f, false},     {-inf, false}};
    for (const auto& c : sides) {
        SCOPED_TRACE(c.side);
        // The side under test takes the place of the width first and then of the height, next to a
        // 100 that always passes, so both have to be checked.
        EXPECT_EQ(page_ops::blank_size_ok(c.side, 100.0f), c.ok);
        EXPECT_EQ(page_ops::blank_size_ok(100.0f, c.side), c.ok);
    }
    using Key = page_ops::SizeKey;
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    const std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    // The key is each side in hundredths of a point with the rest cut off, not rounded: 595.284
    // gives 59528, 0.999 gives 99 and not 100, and -0.005 gives 0. It names the blank file, so
    // sizes with equal keys share one.
    EXPECT_EQ(page_ops::size_key(kA4W, kA4H), Key(59528, 84189));
    EXPECT_EQ(page_ops::size_key(612.0f, 792.0f), Key(61200, 79200));
    EXPECT_EQ(page_ops::size_key(595.284f, 841.89f), Key(59528, 84189));
    EXPECT_EQ(page_ops::size_key(0.999f, -0.005f), Key(99, 0));
    // Values too large for 64 bits stop at the limits. A plain conversion from such a float to an
    // integer would be undefined behaviour.
    EXPECT_EQ(page_ops::size_key(inf, -inf), Key(top, bottom));
    EXPECT_EQ(page_ops::size_key(3.4e38f, -3.4e38f), Key(top, bottom));
}

TEST(PageOpsRules, RotationsInStepsOf90) {
    struct Case {
        std::int32_t rotate;
        std::optional<int> angle;
    };
    // In C++ the remainder of a negative number is negative, so -90 needs 360 added to become 270,
    // while -360 and -720 must still give 0 and not 360. Both ends of the 32-bit range are no
    // multiples of 90. For 2147483520, adding 360 before taking the remainder would overflow.
    const Case cases[] = {
        {0, 0},
        {90, 90},
        {-90, 270},
        {450, 90},
        {360, 0},
        {-360, 0},
        {-720, 0},
        {45, std::nullopt},
        {-45, std::nullopt},
        {std::numeric_limits<std::int32_t>::min(), std::nullopt},
        {std::numeric_limits<std::int32_t>::max(), std::nullopt},
        {2147483520, 0},  // the largest multiple of 360 below INT32_MAX
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        EXPECT_EQ(page_ops::rotation_angle(c.rotate), c.angle);
    }
}

// ---------------------------------------------------------------- argument lists

// A fake qpdf that appends each run's argument file to a log and writes a
// marker PDF to the output path (the last argument).
class PageOpsArgs : public PageOpsFiles {
  protected:
    PageOpsArgs() {
        // qpdf is started with one argument, @ and the path of a file with one argument per line.
        // The script strips the @, copies that file to the log, adds a line of dashes and takes
        // the last line as the output path. It writes this path into the output, so a test can
        // tell which file an answer came from.
        write_file(program, "#!/bin/sh\nf=\"${1#@}\"\ncat \"$f\" >> '" + log.string() + "'\necho ---- >> '" +
                                log.string() +
                                "'\nout=$(tail -n 1 \"$f\")\nprintf '%%PDF-fake %s' \"$out\" > \"$out\"\n");
        // A freshly written file has no execute permission, and the script could not be started
        // without it.
        fs::permissions(program, fs::perms::owner_all);
    }
    // Each run's arguments, with the work folder written as "W".
    std::vector<std::vector<std::string>> runs() {
        // Starts with one open list. Each line of dashes closes a run and opens the next list, so
        // one empty list is always left at the end and is removed before returning.
        std::vector<std::vector<std::string>> out(1);
        std::istringstream lines(read_file(log));
        const std::string w = work().string();
        for (std::string line; std::getline(lines, line);) {
            if (line == "----") {
                out.emplace_back();
                continue;
            }
            // The temporary folder has a new name on every run, so its path is replaced to let the
            // expected lists be written as constants.
            if (line.starts_with(w)) line = "W" + line.substr(w.size());
            out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }
    fs::path program = dir / "fake-qpdf";
    fs::path log = dir / "args.log";
    // Has to stay below `program`, from which it is built.
    pdf::qpdf::Qpdf qpdf{program};
};

TEST_F(PageOpsArgs, EachRequestGivesItsArgumentLists) {
    using Runs = std::vector<std::vector<std::string>>;
    const std::string B = b.string();
    struct Case {
        const char* what;
        PageOpsRequest request;
        Runs runs;
    };
    // Neighbouring pages of one source are joined into one range, and a source that comes back
    // later is named again. The password is repeated after each mention of the current document
    // but not given for other files. Turns need a second run, which counts positions in the
    // composed file, not source pages, and lists the angles in rising order. Index 4294967295
    // becomes page 4294967296, so adding 1 must not happen in 32 bits.
    const std::vector<Case> cases = {
        {"delete page 2",
         req({current(0), current(2)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1,3", "--", "W/composed.pdf"}}},
        {"last first",
         req({current(2), current(0), current(1)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "3,1,2", "--", "W/composed.pdf"}}},
        {"B after page 1, with a password",
         req({current(0), file(b, 0), file(b, 1), current(1), current(2)}, "pw"),
         {{"--password=pw", "W/current.pdf", "--pages", "W/current.pdf", "--password=pw", "1", B, "1,2",
           "W/current.pdf", "--password=pw", "2,3", "--", "W/composed.pdf"}}},
        {"page 1 twice",
         req({current(0), current(0)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1,1", "--", "W/composed.pdf"}}},
        {"two A4 blanks and a Letter blank",
         req({blank(kA4W, kA4H), blank(kA4W, kA4H), blank(612, 792)}),
         {{"W/current.pdf", "--pages", "W/blank_59528x84189.pdf", "1,1", "W/blank_61200x79200.pdf", "1", "--",
           "W/composed.pdf"}}},
        {"a source coming back starts a new run",
         req({current(0), blank(kA4W, kA4H), current(1), blank(595.284f, kA4H)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1", "W/blank_59528x84189.pdf", "1", "W/current.pdf",
           "2", "W/blank_59528x84189.pdf", "1", "--", "W/composed.pdf"}}},
        {"90 before 180",
         req({current(0, 90), current(1, 180), current(2, 90)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1,2,3", "--", "W/composed.pdf"},
          {"W/composed.pdf", "--rotate=+90:1,3", "--rotate=+180:2", "--", "W/rotated.pdf"}}},
        {"-90 is 270",
         req({current(0), current(1, -90)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1,2", "--", "W/composed.pdf"},
          {"W/composed.pdf", "--rotate=+270:2", "--", "W/rotated.pdf"}}},
        {"450 is 90",
         req({current(0, 450)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1", "--", "W/composed.pdf"},
          {"W/composed.pdf", "--rotate=+90:1", "--", "W/rotated.pdf"}}},
        {"360 needs no rotation run",
         req({current(0, 360)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "1", "--", "W/composed.pdf"}}},
        {"an empty password is a password",
         req({current(0, 90), file(b)}, ""),
         {{"--password=", "W/current.pdf", "--pages", "W/current.pdf", "--password=", "1", B, "1", "--",
           "W/composed.pdf"},
          {"--password=", "W/composed.pdf", "--rotate=+90:1", "--", "W/rotated.pdf"}}},
        {"a blank's index is ignored",
         req({PageSpec{BlankSource{612, 792}, 7, 0}}),
         {{"W/current.pdf", "--pages", "W/blank_61200x79200.pdf", "1", "--", "W/composed.pdf"}}},
        {"the largest index",
         req({current(4294967295u)}),
         {{"W/current.pdf", "--pages", "W/current.pdf", "4294967296", "--", "W/composed.pdf"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses the same folder name so that "W" fits, but compose refuses an existing
        // folder. The log must go too, since the script only appends to it.
        fs::remove_all(work());
        fs::remove(log);
        auto composed = page_ops::compose(qpdf, work(), bytes_of(a), c.request);
        ASSERT_TRUE(composed.ok()) << failure(composed);
        EXPECT_EQ(runs(), c.runs);
        // The rotation run writes a file of its own, so rotated.pdf is the answer when there was a
        // second run, and composed.pdf otherwise.
        const std::string last = c.runs.size() > 1 ? "rotated.pdf" : "composed.pdf";
        const std::string answer(composed->begin(), composed->end());
        // The fake PDF contains its own output path, so this proves that the bytes returned were
        // read from the last file written.
        EXPECT_EQ(answer, "%PDF-fake " + (work() / last).string());
    }
}

TEST_F(PageOpsArgs, WorkFilesAreOursAlone) {
    auto composed = page_ops::compose(qpdf, work(), bytes_of(a), req({current(0), blank(612, 792)}));
    ASSERT_TRUE(composed.ok()) << failure(composed);
    struct stat st {};
    ASSERT_EQ(::stat(work().c_str(), &st), 0);
    // The mask 0777 leaves out the bits for the file type. The folder is open to its owner only,
    // and so is the copy of the document inside it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((work() / "current.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(work() / "current.pdf"), read_file(a));

    // The folder must be new: an existing one is refused, not reused.
    auto again = page_ops::compose(qpdf, work(), bytes_of(a), req({current(0)}));
    // The first call left its files in work(), so the second finds the folder there. Taking it
    // over would mix the files of two requests.
    EXPECT_EQ(again.error().code(), "io");
}

// ---------------------------------------------------------------- real qpdf

class PageOpsReal : public PageOpsFiles {
  protected:
    // The same requests go to the real program here, and the result is judged by its pages instead
    // of by the arguments.
    pdf::qpdf::Qpdf qpdf{pdf_fixtures::qpdf_program()};
    fs::path out = dir / "out.pdf";
};

TEST_F(PageOpsReal, DocumentsHoldThePagesAsked) {
    struct Case {
        const char* what;
        PageOpsRequest request;
        std::vector<PageView> pages;
    };
    // Rotation belongs to the place in the new document and not to the source page: in the
    // rotations case A2 appears once at 180 and once at 360, which is 0, and neither copy affects
    // the other. The sizes stay those of the source, so A4 and Letter pages can stand side by
    // side.
    const std::vector<Case> cases = {
        {"delete page 2", req({current(0), current(2)}), {{"A1", kA4, 0}, {"A3", kA4, 0}}},
        {"last first",
         req({current(2), current(0), current(1)}),
         {{"A3", kA4, 0}, {"A1", kA4, 0}, {"A2", kA4, 0}}},
        {"B after page 1",
         req({current(0), file(b, 0), file(b, 1), current(1), current(2)}),
         {{"A1", kA4, 0}, {"B1", kLetter, 0}, {"B2", kLetter, 0}, {"A2", kA4, 0}, {"A3", kA4, 0}}},
        {"page 1 twice", req({current(0), current(0)}), {{"A1", kA4, 0}, {"A1", kA4, 0}}},
        {"blanks",
         req({blank(kA4W, kA4H), blank(kA4W, kA4H), blank(612, 792)}),
         {{"", kA4, 0}, {"", kA4, 0}, {"", kLetter, 0}}},
        {"595.284 takes the file of 595.28",
         req({blank(kA4W, kA4H), blank(595.284f, kA4H)}),
         {{"", kA4, 0}, {"", kA4, 0}}},
        {"the limits",
         req({blank(1, 1), blank(14'400, 14'400)}),
         {{"", "1 x 1", 0}, {"", "14400 x 14400", 0}}},
        {"rotations",
         req({current(0, 90), current(1, 180), current(2, -90), current(0, 450), current(1, 360)}),
         {{"A1", kA4, 90}, {"A2", kA4, 180}, {"A3", kA4, 270}, {"A1", kA4, 90}, {"A2", kA4, 0}}},
        {"an empty password on an open document",
         req({current(0, 90), file(b)}, ""),
         {{"A1", kA4, 90}, {"B1", kLetter, 0}}},
        {"the issue's example",
         req({current(2), current(0), file(b, 1), blank(kA4W, kA4H, -90)}),
         {{"A3", kA4, 0}, {"A1", kA4, 0}, {"B2", kLetter, 0}, {"", kA4, 270}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, pages-1, pages-2 and so on, because compose doesn't
        // accept one that exists.
        auto composed = page_ops::compose(qpdf, work("pages-" + std::to_string(++n)), bytes_of(a), c.request);
        ASSERT_TRUE(composed.ok()) << failure(composed);
        page_fixtures::write_bytes(out, *composed);
        EXPECT_EQ(pages_of(out), c.pages);
    }
}

TEST_F(PageOpsReal, BlankPageFileIsPdf17WithItsExactSize) {
    auto composed =
        page_ops::compose(qpdf, work(), bytes_of(a), req({blank(kA4W, kA4H), blank(595.284f, 841.894f)}));
    ASSERT_TRUE(composed.ok()) << failure(composed);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Both sizes come to the key 59528 x 84189, since 841.894 is cut to 84189, so a single blank
    // file serves the two pages. There is no rotated.pdf either, as no page asks for a turn. The
    // names were sorted because a directory is listed in no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"blank_59528x84189.pdf", "composed.pdf", "current.pdf"}));
    const std::string blank_file = read_file(work() / "blank_59528x84189.pdf");
    EXPECT_TRUE(blank_file.starts_with("%PDF-1.7"));
    // The box is written with the decimal sizes and not with the whole hundredths from the file
    // name.
    EXPECT_NE(blank_file.find("/MediaBox [ 0 0 595.28 841.89 ]"), std::string::npos) << blank_file;
    EXPECT_EQ(pdf_fixtures::qpdf_status("--check " + (work() / "blank_59528x84189.pdf").string()), 0);
}

TEST_F(PageOpsReal, AnEncryptedDocumentStaysProtected) {
    const fs::path locked = dir / "locked.pdf";
    // Makes a copy with the user password u, the owner password o and a 256-bit key.
    ASSERT_EQ(pdf_fixtures::qpdf_status("--encrypt u o 256 -- " + a.string() + " " + locked.string()), 0);
    auto composed = page_ops::compose(qpdf, work(), bytes_of(locked), req({current(2), current(0, 90)}, "u"));
    ASSERT_TRUE(composed.ok()) << failure(composed);
    page_fixtures::write_bytes(out, *composed);
    // qpdf answers this option with status 0 when a file can't be opened without a password. The
    // protection must survive both the composition and the rotation run, because page 2 asks for a
    // turn.
    EXPECT_EQ(pdf_fixtures::qpdf_status("--requires-password " + out.string()), 0);
    // The count can be read only if the old password still opens the new document.
    EXPECT_EQ(run_text("qpdf --password=u --show-npages " + out.string()), "2\n");
    EXPECT_EQ(pages_of(out, "u"), (std::vector<PageView>{{"A3", kA4, 0}, {"A1", kA4, 90}}));

    // Without the password qpdf refuses, and its error comes back.
    auto refused = page_ops::compose(qpdf, work("pages-2"), bytes_of(locked), req({current(0)}));
    EXPECT_EQ(refused.error().code(), "sidecar");
}

TEST_F(PageOpsReal, ChecksRunInListOrder) {
    struct Case {
        const char* what;
        PageOpsRequest request;
        const char* code;
        std::string text;  // a part of the display text
        const char* key;
    };
    // Blank sizes and file paths are checked in one walk through the list, so the first bad entry
    // decides, whatever is wrong with it. Rotations come after qpdf has put the pages together:
    // current(5, 45) on a document of three pages fails for its index, and 45 is reported only
    // when the pages themselves exist.
    const std::vector<Case> cases = {
        {"a bad size at page 1 beats a bad path at page 3",
         req({blank(0.999f, 10), current(0), file("rel.pdf")}), "general", "白紙ページの大きさが不正です",
         "native.pdf.invalidBlankSize"},
        {"a bad path at page 1 beats a bad size at page 2", req({file("rel.pdf"), blank(0.999f, 10)}),
         "general", "", "native.command.invalidPath"},
        {"a text file", req({file("/x/notes.txt")}), "general", "", "native.command.pdfPathRequired"},
        {"an absent file", req({file("/x/none.pdf")}), "not_found", "見つかりません: /x/none.pdf",
         "native.error.notFound"},
        {"a size past the limit", req({blank(14'400.001f, 10)}), "general", "",
         "native.pdf.invalidBlankSize"},
        {"an infinite size", req({blank(std::numeric_limits<float>::infinity(), 10)}), "general", "",
         "native.pdf.invalidBlankSize"},
        {"an index past the end beats rotate 45", req({current(5, 45)}), "sidecar", "(code 2)",
         "native.error.sidecar"},
        {"rotate 45", req({current(0, 45)}), "general", "回転は90度単位で指定してください: 45",
         "native.pdf.rotationInvalid"},
        {"rotate -45", req({current(0), current(1, -45)}), "general", ": -45", "native.pdf.rotationInvalid"},
        {"rotate INT32_MIN", req({current(0, std::numeric_limits<std::int32_t>::min())}), "general",
         ": -2147483648", "native.pdf.rotationInvalid"},
        {"a page of B past its end", req({file(b, 2)}), "sidecar", "qpdfが失敗しました (code 2)",
         "native.error.sidecar"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto composed = page_ops::compose(qpdf, work("pages-" + std::to_string(++n)), bytes_of(a), c.request);
        ASSERT_FALSE(composed.ok());
        EXPECT_EQ(composed.error().code(), c.code);
        // An empty text is part of any message, so those cases rest on the code and the key.
        EXPECT_NE(failure(composed).find(c.text), std::string::npos) << failure(composed);
        EXPECT_EQ(key_of(composed), c.key);
        if (std::string(c.key) == "native.pdf.rotationInvalid") {
            const auto& params = composed.error().message_params();
            // In each rotation case the last page of the request is the one with the bad angle.
            // The parameter must hold the value as requested, such as -45, and not a normalised
            // one.
            EXPECT_EQ(params.at("rotation").integer(), c.request.pages.back().rotate);
        }
    }
}

TEST_F(PageOpsReal, AnEmptyListTouchesNothing) {
    auto composed = page_ops::compose(qpdf, work(), bytes_of(a), req({}));
    EXPECT_EQ(key_of(composed), "native.pdf.noPages");
    EXPECT_EQ(failure(composed), "ページが1枚もありません");
    // The empty list is refused before the work folder is created, so there is nothing to clean
    // up.
    EXPECT_FALSE(exists(work()));
}

TEST_F(PageOpsReal, CompositionsRunSideBySide) {
    std::vector<std::future<Result<page_ops::Bytes>>> running;
    const auto bytes = bytes_of(a);
    for (int i = 0; i < 8; ++i) {
        // `i` is captured by value, because the loop changes it while the tasks run. Everything
        // else is shared by reference and outlives the tasks, whose results are all collected
        // below. Each task has its own folder, so no two of them write to the same files.
        running.push_back(std::async(std::launch::async, [&, i] {
            return page_ops::compose(qpdf, work("pages-" + std::to_string(i)), bytes,
                                     req({current(static_cast<std::uint32_t>(i % 3), 90 * i), file(b, 1)}));
        }));
    }
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        auto composed = running[i].get();
        ASSERT_TRUE(composed.ok()) << failure(composed);
        const fs::path mine = dir / ("out-" + std::to_string(i) + ".pdf");
        page_fixtures::write_bytes(mine, *composed);
        const std::string label = "A" + std::to_string(i % 3 + 1);
        // Task 4, for example, asks for index 4 % 3 = 1 and a turn of 360, so it must return A2 at
        // 0, followed by B2. Task 7 has 630, which is 270. Results mixed up between tasks would
        // show a wrong label or angle.
        EXPECT_EQ(pages_of(mine), (std::vector<PageView>{{label, kA4, 90 * i % 360}, {"B2", kLetter, 0}}));
    }
}

// ---------------------------------------------------------------- merge

class MergeFiles : public PageOpsReal {};

TEST_F(MergeFiles, JoinsWholeFilesInOrder) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> labels;
    };
    // The same file may be named more than once, next to itself or with another between, and gives
    // all its pages each time.
    const std::vector<Case> cases = {
        {{b.string(), a.string()}, {"B1", "B2", "A1", "A2", "A3"}},
        {{a.string(), a.string()}, {"A1", "A2", "A3", "A1", "A2", "A3"}},
        {{b.string(), a.string(), b.string()}, {"B1", "B2", "A1", "A2", "A3", "B1", "B2"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto merged = page_ops::merge_files(qpdf, work("merge-" + std::to_string(++n)), c.paths);
        ASSERT_TRUE(merged.ok()) << failure(merged);
        page_fixtures::write_bytes(out, *merged);
        std::vector<std::string> labels;
        for (const auto& page : pages_of(out)) labels.push_back(page.text);
        EXPECT_EQ(labels, c.labels);
        // The answer holds the same bytes as merged.pdf, which is still in the folder after the
        // call. Removing the folder is left to the caller.
        EXPECT_EQ(bytes_of(work("merge-" + std::to_string(n)) / "merged.pdf"), *merged);
    }
}

TEST_F(MergeFiles, RefusesFewerThanTwoAndPassesQpdfsErrors) {
    // An empty list and a single file are both too few. Neither call creates the folder, so both
    // can use the same name, and so can the merge with the locked file below.
    for (const auto& paths : {std::vector<std::string>{}, std::vector<std::string>{a.string()}}) {
        auto merged = page_ops::merge_files(qpdf, work(), paths);
        EXPECT_EQ(key_of(merged), "native.pdf.mergeNeedsTwo");
        EXPECT_EQ(failure(merged), "束ねるには2つ以上のPDFを選んでください");
        EXPECT_FALSE(exists(work()));
    }
    const fs::path locked = dir / "locked.pdf";
    ASSERT_EQ(pdf_fixtures::qpdf_status("--encrypt u o 256 -- " + a.string() + " " + locked.string()), 0);
    // merge_files takes no password, so a protected file can't be opened and qpdf's own error
    // comes back.
    auto merged = page_ops::merge_files(qpdf, work(), {a.string(), locked.string()});
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().code(), "sidecar");
    EXPECT_NE(failure(merged).find("qpdfが失敗しました (code 2)"), std::string::npos) << failure(merged);
    // The paths are not looked up beforehand: an absent file gives qpdf's error with the code
    // "sidecar", where compose answers "not_found". The folder has a new name because the merge
    // before this one got as far as running qpdf.
    auto absent = page_ops::merge_files(qpdf, work("merge-2"), {a.string(), (dir / "none.pdf").string()});
    EXPECT_EQ(absent.error().code(), "sidecar");
}

}  // namespace
