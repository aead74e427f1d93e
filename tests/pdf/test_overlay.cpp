// Page overlays on real documents: numbering across chosen pages, the frame
// of rotated pages, replacing earlier overlays by kind, the request reader,
// and the page data forms the writer meets. Every answer is checked to keep
// the input as its prefix and to pass qpdf --check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.h"
#include "pdf/overlay.h"
#include "pdf/page_content_fixtures.h"
#include "pdf/scoped_locale.h"
#include "pdf/update_fixtures.h"

namespace {

using namespace page_content;
using pdf::overlay::OverlayOptions;

// pages_pdf takes one such string of page entries per page. The box starts at 0 0 and has
// whole-number sides, so the coordinates expected below follow from 595 and 842 alone.
constexpr const char* kA4 = "/MediaBox [0 0 595 842]";

// Takes the same two steps for each test: strict parse, then the option reader. A request the
// reader refuses is reported and gives default options, so the calling test goes on with its
// remaining checks.
OverlayOptions options(const std::string& json) {
    auto parsed = base::json::parse_strict(json);
    EXPECT_TRUE(parsed) << json;
    auto o = pdf::overlay::read_overlay_options(*parsed);
    EXPECT_TRUE(o) << (o ? "" : o.error().to_string());
    return o ? *o : OverlayOptions{};
}

// Applies one overlay and runs the shared checks on the pair of old and new bytes. After a failure
// it returns the input, so nested calls such as overlaid(overlaid(page, mark), numbers) still have
// a document to work on.
std::string overlaid(const std::string& pdf, const std::string& json) {
    auto out = pdf::overlay::apply_overlay(pdf, options(json));
    EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
    if (!out) return pdf;
    expect_sound_update(pdf, *out);
    return *out;
}

std::string a4_pages(int n) {
    return pages_pdf(std::vector<std::string>(static_cast<std::size_t>(n), kA4));
}

// The member `pages` is absent here, which means every page; an empty `pages` list, as in the
// first test below, means none.
const char* kNumbers =
    R"({"texts":[{"text":"{page} / {total}","align":"center","top":false,"kind":"number"}],"startNumber":5})";

// Gives each byte as four hex digits with a high byte of 00, the form the text strings take in the
// overlay streams: "5" is 0x35 and becomes 0035. This holds for ASCII input only.
std::string hex(const std::string& ascii) {
    std::string out;
    static const char* d = "0123456789ABCDEF";
    for (unsigned char c : ascii) out += std::string("00") + d[c >> 4] + d[c & 15];
    return out;
}

TEST(OverlayPages, NumbersCountEveryPageAndOnlyChosenPagesChange) {
    const std::string ten = a4_pages(10);
    const std::string out = overlaid(ten, kNumbers);
    // {total} is the last number printed, not the page count: start 5 on ten pages gives 5 + 10 -
    // 1 = 14. Page index 0 therefore reads "5 / 14" and index 9 reads "14 / 14".
    EXPECT_NE(joined(contents(out, 0)).find("<" + hex("5 / 14") + ">"), std::string::npos);
    EXPECT_NE(joined(contents(out, 9)).find("<" + hex("14 / 14") + ">"), std::string::npos);

    const std::string three = a4_pages(3);
    const std::string chosen = overlaid(
        three,
        R"({"texts":[{"text":"{page}","align":"left","top":true,"kind":"number"}],"pages":[0,2],"startNumber":7})");
    // Numbers follow the position in the document, so a page left out still uses one up: with
    // start 7, index 0 shows 7, index 1 would be 8, and index 2 shows 9.
    EXPECT_NE(joined(contents(chosen, 0)).find("<" + hex("7") + ">"), std::string::npos);
    // The fixture pages have no /Contents, so an empty list proves that the page left out got
    // neither the q and Q streams nor an overlay.
    EXPECT_TRUE(contents(chosen, 1).empty());
    EXPECT_NE(joined(contents(chosen, 2)).find("<" + hex("9") + ">"), std::string::npos);

    // No page changes, but the shared objects still make a longer file.
    const std::string none =
        overlaid(three, R"({"texts":[{"text":"x","align":"left","top":true}],"pages":[]})");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(contents(none, i).empty());
}

TEST(OverlayPages, TotalPastTwoToThe32) {
    const std::string out = overlaid(
        a4_pages(2), R"({"texts":[{"text":"{total}","align":"left","top":true}],"startNumber":4294967295})");
    // 4294967295 + 2 - 1 = 4294967296, which is 2^32. A sum held in 32 unsigned bits would wrap
    // and print 0.
    EXPECT_NE(joined(contents(out, 1)).find("<" + hex("4294967296") + ">"), std::string::npos);
}

TEST(OverlayPages, LayoutLinesByteForByte) {
    const std::string out = overlaid(
        pages_pdf({kA4}),
        R"({"texts":[{"text":"L","align":"left","top":true},{"text":"{date}","align":"right","top":false}],"date":"2026","fontSize":12,"margin":30})");
    const std::vector<std::string> c = contents(out, 0);
    // An empty page gains exactly three streams: q, Q and the overlay. The pair fences off the
    // graphics state of the old content, which would stand between them, so the overlay starts
    // from a clean state. The size is asserted because the lines below index into the list.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], "q\n");
    EXPECT_EQ(c[1], "Q\n");
    // Size 12 and margin 30 give these numbers. The top baseline is 842 - 30 - 0.88 * 12 = 801.44,
    // and the bottom one sits on the margin at 30. "2026" is four half-width digits of 6 each, so
    // the right-aligned line starts at 595 - 30 - 24 = 541.
    EXPECT_EQ(c[2],
              "% Sorrelwick overlay:text\nq 1 0 0 1 0 0 cm\n"
              "BT /SWOV 12.00 Tf 0 0 0 rg 30.00 801.44 Td <004C> Tj ET\n"
              "BT /SWOV 12.00 Tf 0 0 0 rg 541.00 30.00 Td <0032003000320036> Tj ET\nQ\n");
}

TEST(OverlayPages, EmptyDateLineRemovesOldTextOverlayWithoutANewOne) {
    const std::string first =
        overlaid(pages_pdf({kA4}), R"({"texts":[{"text":"Header","align":"left","top":true}]})");
    // The request has no `date`, so {date} expands to nothing and no line is left to draw. It
    // still counts as a request for the kind "text", which a line without `kind` gets, and so the
    // header from the first call is removed.
    const std::string second = overlaid(first, R"({"texts":[{"text":"{date}","align":"left","top":true}]})");
    const std::string all = joined(contents(second, 0));
    EXPECT_EQ(all.find("overlay:text"), std::string::npos);
    EXPECT_EQ(all.find(hex("Header")), std::string::npos);
}

TEST(OverlayRotation, FramesOfRotatedPages) {
    struct Case {
        int rotation;
        std::array<float, 6> matrix;
        float width, height;
    };
    // The box has its corner at (10, 20), so the offsets show which corner becomes the origin. For
    // 90 a frame point (x, y) maps to (605 - y, 20 + x), with 605 = 10 + 595; for 180 the origin
    // is (605, 862), with 862 = 20 + 842. Quarter turns swap width and height. -90 acts as 270,
    // 450 as 90, and 45 as no turn at all.
    const Case cases[] = {
        {0, {1, 0, 0, 1, 10, 20}, 595, 842},       {90, {0, 1, -1, 0, 605, 20}, 842, 595},
        {180, {-1, 0, 0, -1, 605, 862}, 595, 842}, {270, {0, -1, 1, 0, 10, 862}, 842, 595},
        {-90, {0, -1, 1, 0, 10, 862}, 842, 595},   {450, {0, 1, -1, 0, 605, 20}, 842, 595},
        {45, {1, 0, 0, 1, 10, 20}, 595, 842},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        const auto f = pdf::overlay::page_frame(c.rotation, 10, 20, 595, 842);
        // Exact comparison of floats works here because every input and sum is a small whole
        // number, which a float holds exactly.
        EXPECT_EQ(f.matrix, c.matrix);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
    }
}

TEST(OverlayRotation, RotateFoundAlongTheParentChain) {
    struct Case {
        const char* name;
        std::string page;
        std::string root;
        int rotation;
    };
    // The lookup brings whole quarter turns into 0 to 270 but hands 45 on as it is, since
    // page_frame deals with it. A /Rotate that is not an integer counts as absent, so the search
    // moves up to the parent and ends with 0 when nobody has a usable value.
    const Case cases[] = {
        {"own 90", "/Rotate 90", "", 90},
        {"-90 is 270", "/Rotate -90", "", 270},
        {"45 kept: the frame draws it unturned", "/Rotate 45", "", 45},
        {"real ignored, parent's used", "/Rotate 2.0", " /Rotate 180", 180},
        {"real ignored, none above", "/Rotate 2.0", "", 0},
        {"inherited", "", " /Rotate 270", 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument lands in the page tree root, hence the leading space in the `root`
        // strings above: they are joined to entries already there.
        auto opened = pdf::incremental::open(pages_pdf({std::string(kA4) + " " + c.page}, {}, c.root));
        // std::get throws if open answered with anything but a Doc, which fails the test at this
        // point.
        auto& doc = std::get<pdf::incremental::Doc>(opened);
        auto pages = doc.pages();
        ASSERT_TRUE(pages);
        EXPECT_EQ(pdf::overlay::page_rotation(doc, (*pages)[0].dict), c.rotation);
    }
    // A /Parent cycle above the page still ends.
    const std::string cycle = update_fixtures::assemble(
        {update_fixtures::kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>", "<< /Type /Pages /Parent 2 0 R >>"});
    // Objects are numbered by position, so the walk goes from page 3 to node 2, to node 4 and back
    // to 2. No node has a /Rotate, so only a bound on the walk can end it, and the answer is then
    // the default 0.
    auto opened = pdf::incremental::open(cycle);
    auto& doc = std::get<pdf::incremental::Doc>(opened);
    auto pages = doc.pages();
    ASSERT_TRUE(pages);
    EXPECT_EQ(pdf::overlay::page_rotation(doc, (*pages)[0].dict), 0);
}

TEST(OverlayRotation, CentredFooterOnAQuarterTurnedPage) {
    const std::string out = overlaid(pages_pdf({std::string(kA4) + " /Rotate 90"}),
                                     R"({"texts":[{"text":"ab","align":"center","top":false}]})");
    const std::string last = contents(out, 0).back();
    // The frame matrix for 90 with the box corner at 0 0: the x offset is 0 + 595. The overlay
    // stream comes last in /Contents, so back() finds it.
    EXPECT_NE(last.find("q 0 1 -1 0 595 0 cm\n"), std::string::npos);
    // (842 - 10) / 2 with two half-width characters of size 10.
    EXPECT_NE(last.find("416.00 24.00 Td"), std::string::npos);
}

TEST(OverlayReplacement, KindsReplaceTheirOwnStreamsOnly) {
    const std::string page = pages_pdf({kA4});
    const std::string numbers = R"({"texts":[{"text":"{page}","align":"left","top":false,"kind":"number"}]})";
    const std::string mark = R"({"watermark":{"text":"COPY","opacity":0.5}})";

    // The second run must take out the stream of the first, found by the kind in its marker
    // comment. Without that the page would show both numbers on top of each other.
    const std::string twice = overlaid(overlaid(page, numbers), numbers);
    EXPECT_EQ(count_of(joined(contents(twice, 0)), "overlay:number"), 1);

    // A different kind leaves the earlier stream in place, so both markers are there once.
    const std::string both = overlaid(overlaid(page, numbers), mark);
    EXPECT_EQ(count_of(joined(contents(both, 0)), "overlay:number"), 1);
    EXPECT_EQ(count_of(joined(contents(both, 0)), "overlay:watermark"), 1);

    // The watermark stays, but SWGS now names a state at full opacity.
    const std::string later = overlaid(overlaid(page, mark), numbers);
    EXPECT_EQ(count_of(joined(contents(later, 0)), "overlay:watermark"), 1);
    Loaded l = load(later);
    // /SWGS is a single shared name in the page's resources, so the last application decides what
    // it means, also for the older watermark stream that still refers to it.
    QPDFObjectHandle gs =
        l.pages[0].getObjectHandle().getKey("/Resources").getKey("/ExtGState").getKey("/SWGS");
    EXPECT_EQ(gs.getKey("/ca").getNumericValue(), 1.0);

    // Each application nests one more pair around the first content.
    const std::vector<std::string> c = contents(twice, 0);
    // Whole streams are compared, so the q and Q inside the overlay stream don't count. After two
    // runs the list is q, q, Q, Q, numbers.
    EXPECT_EQ(std::count(c.begin(), c.end(), "q\n"), 2);
    EXPECT_EQ(std::count(c.begin(), c.end(), "Q\n"), 2);
}

TEST(OverlayReplacement, UnmarkedOlderNumbers) {
    // These streams have no marker comment, so they can be known only by their content: the names
    // /SWOV and /SWGS and a single BT. The leading Q closes the q that stands in a stream of its
    // own before the page content.
    const std::string one_bt = "Q\nq 1 0 0 1 0 0 cm /SWGS gs BT /SWOV 10 Tf (1) Tj ET Q\n";
    const std::string two_bt = "Q\nq 1 0 0 1 0 0 cm /SWGS gs BT /SWOV 10 Tf (1) Tj ET BT (2) Tj ET Q\n";
    // 70,000 spaces put the stream past 65,536 bytes, the most the search for old numbers will
    // look at.
    const std::string big = "Q\nq /SWOV /SWGS gs BT " + std::string(70'000, ' ') + "\n";
    // /Length counts only the data, not the line breaks the wrapper adds around it.
    auto stream = [](const std::string& s) {
        return "<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "\nendstream";
    };
    struct Case {
        const char* name;
        std::string old;
        bool dropped;
    };
    const Case cases[] = {
        {"one BT: dropped with its q stream", one_bt, true},
        {"two BT: kept", two_bt, false},
        {"over 64 KiB: kept", big, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Contents: [q, page, old overlay]
        const std::string pdf = pages_pdf({std::string(kA4) + " /Contents [4 0 R 5 0 R 6 0 R]"},
                                          {stream("q"), stream("0 0 m S"), stream(c.old)});
        const std::string out =
            overlaid(pdf, R"({"texts":[{"text":"{page}","align":"left","top":false,"kind":"number"}]})");
        const std::vector<std::string> after = contents(out, 0);
        // A dropped stream must take its q stream along. Its leading Q was the partner of that q,
        // so removing just one of the two would leave the page with an unbalanced graphics state
        // stack.
        const bool still_there = std::find(after.begin(), after.end(), c.old) != after.end();
        EXPECT_EQ(still_there, !c.dropped);
        // new q, [old q], page, [old], Q, numbers
        EXPECT_EQ(after.size(), c.dropped ? 4u : 6u);
    }
}

TEST(OverlayValues, ClampsAndRefusals) {
    // Splices the value into the JSON as raw text and reads /ca back from the written file through
    // qpdf's library, so the test sees what a viewer would get and not the parsed option.
    auto opacity = [](const char* value) {
        const std::string out =
            overlaid(pages_pdf({kA4}), std::string(R"({"watermark":{"text":"W","opacity":)") + value + "}}");
        Loaded l = load(out);
        return l.pages[0]
            .getObjectHandle()
            .getKey("/Resources")
            .getKey("/ExtGState")
            .getKey("/SWGS")
            .getKey("/ca")
            .getNumericValue();
    };
    // Opacity is held between 0.02 and 1 and is not refused outside that range. 0.02 has no exact
    // binary form, hence the tolerance, while 1 compares exactly.
    EXPECT_NEAR(opacity("0"), 0.02, 1e-6);
    EXPECT_EQ(opacity("3"), 1.0);

    // Each entry is sound JSON, which the loop asserts first, so the refusal must come from the
    // option reader: an unknown `align`, an unknown `kind`, a missing `top`, a negative start, a
    // colour with two parts, and a font size beyond the largest float, about 3.4e38.
    const char* invalid[] = {
        R"({"texts":[{"text":"a","align":"middle","top":true}]})",
        R"({"texts":[{"text":"a","align":"left","top":true,"kind":"date"}]})",
        R"({"texts":[{"text":"a","align":"left"}]})",
        R"({"texts":[{"text":"a","align":"left","top":true}],"startNumber":-1})",
        R"({"watermark":{"text":"a","color":[1,0]}})",
        R"({"fontSize":1e39,"texts":[]})",
    };
    for (const char* json : invalid) {
        SCOPED_TRACE(json);
        auto parsed = base::json::parse_strict(json);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(pdf::overlay::read_overlay_options(*parsed));
    }
    // A repeated member, at any depth, is refused before the reader.
    EXPECT_FALSE(base::json::parse_strict(R"({"watermark":{"text":"a","text":"b"}})"));
    // The page's password member is ignored.
    auto parsed = base::json::parse_strict(R"({"password":"x","watermark":{"text":"a"}})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(pdf::overlay::read_overlay_options(*parsed));
}

TEST(OverlayValues, WatermarkPlacementAndSameBytesUnderAGermanLocale) {
    const std::string pdf = pages_pdf({kA4});
    const std::string json =
        R"({"watermark":{"text":"COPY","fontSize":64},"texts":[{"text":"a","align":"center","top":true,"kind":"number"}]})";
    const std::string plain = overlaid(pdf, json);
    // The text runs at 45 degrees, so cosine and sine are 0.7071. Four half-width letters at 64
    // are 128 wide. From the page centre (297.5, 421) the start goes back half of that, 64, along
    // the text and 0.35 * 64 = 22.4 below it: 297.5 - 45.25 + 15.84 = 268.08 and 421 - 45.25 -
    // 15.84 = 359.91.
    EXPECT_NE(joined(contents(plain, 0)).find("0.7071 0.7071 -0.7071 0.7071 268.08 359.91 Tm"),
              std::string::npos);
    // The plain bytes are made before this line, under the locale the process started with. German
    // writes a decimal comma, which PDF does not accept in numbers, so any locale-bound formatting
    // would show up as different bytes.
    pdf_testing::ScopedLocale german("de_DE.UTF-8");
    if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(overlaid(pdf, json), plain);
}

TEST(OverlayErrors, RefusalsBeforeAndAfterParsing) {
    // Joins the message key and the display text with the key first, so `rfind(key, 0) == 0` below
    // is a test for that prefix.
    auto error_of = [](const std::string& pdf, const std::string& json) {
        auto out = pdf::overlay::apply_overlay(pdf, options(json));
        EXPECT_FALSE(out);
        return out ? std::string() : std::string(out.error().message_key()) + " " + out.error().to_string();
    };
    const std::string blank =
        R"({"texts":[{"text":"  ","align":"left","top":true},{"text":"　","align":"left","top":true}]})";
    // The bytes are no PDF, yet the answer is about the empty request, so the options are checked
    // before the document is parsed. The blank lines hold ASCII spaces and a full-width space, and
    // both count as blank.
    EXPECT_EQ(error_of("garbage", blank).rfind("native.pdf.emptyOverlay", 0), 0u);
    const std::string line = R"({"texts":[{"text":"a","align":"left","top":true}]})";
    for (const auto& [name, pdf] : update_fixtures::encrypted()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of(pdf, line).rfind("native.pdf.encryptedOverlay", 0), 0u);
    }
    for (const auto& [name, pdf] : update_fixtures::damaged()) {
        SCOPED_TRACE(name);
        auto out = pdf::overlay::apply_overlay(pdf, options(line));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code(), "pdf");
        // The deep-tree file is refused with the same code, but its message need not hold the
        // general text about failed parsing.
        if (name != "deep-tree") {
            EXPECT_NE(out.error().to_string().find("PDFの解析に失敗しました"), std::string::npos);
        }
    }
    // A watermark with a blank text still draws.
    EXPECT_TRUE(pdf::overlay::apply_overlay(pages_pdf({kA4}), options(R"({"watermark":{"text":" "}})")));
}

TEST(OverlayPageData, ContentsAndResourcesForms) {
    auto stream = [](const std::string& s) {
        return "<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "\nendstream";
    };
    struct Case {
        const char* name;
        std::string pdf;
        std::size_t old;  // old elements kept between q and Q
    };
    // With one page the extra objects are numbered from 4. In the case with a reference to an
    // array, object 4 is the array and its single element 5 is what has to be kept.
    const Case cases[] = {
        {"array", pages_pdf({std::string(kA4) + " /Contents [4 0 R 5 0 R]"}, {stream("0 0 m"), stream("S")}),
         2},
        {"reference to an array",
         pages_pdf({std::string(kA4) + " /Contents 4 0 R"}, {"[5 0 R]", stream("S")}), 1},
        {"single stream", pages_pdf({std::string(kA4) + " /Contents 4 0 R"}, {stream("S")}), 1},
        {"missing", pages_pdf({kA4}), 0},
        {"inherited resources", pages_pdf({kA4}, {}, " /Resources << /Font << /F1 << /Type /Font >> >> >>"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = overlaid(c.pdf, R"({"texts":[{"text":"a","align":"left","top":true}]})");
        // The three added streams are the opening q, the closing Q and the overlay.
        EXPECT_EQ(contents(out, 0).size(), c.old + 3);
        Loaded l = load(out);
        QPDFObjectHandle page = l.pages[0].getObjectHandle();
        QPDFObjectHandle resources = page.getKey("/Resources");
        // The page must end up with a direct dictionary of its own. Adding the font to an
        // inherited or shared one would change other pages too.
        EXPECT_TRUE(resources.isDictionary() && !resources.isIndirect());
        EXPECT_TRUE(resources.getKey("/Font").getKey("/SWOV").isDictionary());
        if (std::string(c.name) == "inherited resources") {
            // A page's own /Resources hides the parent's completely, so the inherited fonts must
            // be copied in, or the old content would lose /F1.
            EXPECT_TRUE(resources.getKey("/Font").getKey("/F1").isDictionary());
        }
    }
    for (const auto& [name, pdf] : update_fixtures::good()) {
        SCOPED_TRACE(name);
        // The result is not used: overlaid itself reports a failed application and runs the checks
        // on the bytes.
        overlaid(pdf, R"({"texts":[{"text":"a","align":"left","top":true}]})");
    }
}

}  // namespace
