// The text-layer writer: the content lines byte for byte, the page
// dictionaries it writes, and whole documents through the real PDFium and
// qpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <qpdf/QPDF.hh>
#include <string>
#include <vector>

#include "ocr/options.h"
#include "ocr/text_layer.h"
#include "pdf/pdfium_backend.h"
#include "pdf/scoped_locale.h"
#include "pdf/update_fixtures.h"

namespace {

using ocr::OcrWord;
using ocr::PageText;
using ocr::text_layer::PageBox;

// Wraps the expected word lines in the frame page_stream writes. The leading Q closes the q that a
// separate two-byte stream puts in front of the page's own contents, so the layer starts from the
// graphics state the page began with. 3 Tr makes the text invisible, and the last Q undoes the q
// above it.
std::string stream_of(const std::string& lines) {
    return "Q\nq\nBT\n3 Tr\n" + lines + "ET\nQ\n";
}

// clang-format off
TEST(OcrStreamText, WordPlacement) {
    struct Case {
        const char* name;
        int rotation;
        PageBox box;
        OcrWord word;
        std::string line;
    };
    const PageBox letter{0, 0, 612, 792};
    // A word is given as x, y, width and height in the page as it is displayed, with y measured up
    // from the bottom edge. The box is that of the unrotated page.
    const PageBox a4{0, 0, 595, 842};
    const PageBox moved{30, 40, 500, 700};
    // The first case traces the arithmetic. Height 20 gives size 0.85 * 20 = 17, and the baseline
    // sits 0.12 * 20 = 2.4 above the word's lower edge, at 102.40. Five half-width letters at size
    // 17 are 5 * 8.5 = 42.5 wide, so filling 50 takes a scale of 117.6 %. With rotation 90 on the
    // 595 wide page, the word at 100, 50 with height 10 lands at x = 595 - 50 - 1.2 = 543.80 and y
    // = 100. A moved box adds its origin last: 100 + 2.4 + 40 = 142.40.
    const Case cases[] = {
        {"Hello", 0, letter, {"Hello", 10, 100, 50, 20},
         "/SWOCR 17.00 Tf 117.6 Tz 1 0 0 1 10.00 102.40 Tm <00480065006C006C006F0020> Tj\n"},
        {"rotation 90", 90, a4, {"Hello", 100, 50, 40, 10},
         "/SWOCR 8.50 Tf 188.2 Tz 0 1 -1 0 543.80 100.00 Tm <00480065006C006C006F0020> Tj\n"},
        {"rotation 180", 180, a4, {"Hello", 100, 50, 40, 10},
         "/SWOCR 8.50 Tf 188.2 Tz -1 0 0 -1 495.00 790.80 Tm <00480065006C006C006F0020> Tj\n"},
        {"rotation 270", 270, a4, {"Hello", 100, 50, 40, 10},
         "/SWOCR 8.50 Tf 188.2 Tz 0 -1 1 0 51.20 742.00 Tm <00480065006C006C006F0020> Tj\n"},
        {"box origin moved", 0, moved, {"a", 10, 100, 10, 20},
         "/SWOCR 17.00 Tf 117.6 Tz 1 0 0 1 40.00 142.40 Tm <00610020> Tj\n"},
        {"rotation 90, box origin moved", 90, moved, {"a", 10, 100, 10, 20},
         "/SWOCR 17.00 Tf 117.6 Tz 0 1 -1 0 427.60 50.00 Tm <00610020> Tj\n"},
        {"tiny height: size 1", 0, letter, {"a", 0, 0, 0.5f, 0.5f},
         "/SWOCR 1.00 Tf 100.0 Tz 1 0 0 1 0.00 0.06 Tm <00610020> Tj\n"},
        {"negative coordinates", 0, letter, {"a", -12.5f, -3, 8.5f, 10},
         "/SWOCR 8.50 Tf 200.0 Tz 1 0 0 1 -12.50 -1.80 Tm <00610020> Tj\n"},
        {"empty text writes nothing", 0, letter, {"", 10, 100, 50, 20}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageText page{0, c.rotation, {c.word}};
        // An empty word leaves the frame itself in place, so the expected stream is then stream_of
        // of an empty string.
        EXPECT_EQ(ocr::text_layer::page_stream(page, c.box, "SWOCR"), stream_of(c.line));
    }
}

// Size 17 at the page's origin: only the scale and the text change.
TEST(OcrStreamText, WordText) {
    struct Case {
        const char* name;
        std::string text;
        // Chosen so that the natural width of the text gives the scale beside it, apart from the
        // two cases that reach a limit.
        float width;
        const char* scale;
        const char* hex;
    };
    // ASCII characters count half the font size and the others here the full size: "ABC" is 3 *
    // 8.5 = 25.5 and the Japanese word 5 * 17 = 85. The space that is added does not count towards
    // the width, but one the word brings itself does: "ABC " is 4 * 8.5 = 34. "Hello" squeezed
    // into 0.5 would need about 1.2 % and is held at 10 %, and stretched to 5000 it is held at
    // 1000 %. The character above U+FFFF is written as two codes but measured as one, 17 wide.
    const Case cases[] = {
        {"Japanese: no space", "こんにちは", 85, "100.0", "30533093306B3061306F"},
        {"Latin letters: one space", "ABC", 25.5f, "100.0", "0041004200430020"},
        {"Cyrillic: one space", "монгол", 102, "100.0", "043C043E043D0433043E043B0020"},
        {"own trailing space kept, no second", "ABC ", 34, "100.0", "0041004200430020"},
        {"digits get a space", "42", 17, "100.0", "003400320020"},
        {"punctuation alone gets none", "、", 17, "100.0", "3001"},
        {"very narrow: 10 %", "Hello", 0.5f, "10.0", "00480065006C006C006F0020"},
        {"very wide: 1000 %", "Hello", 5000, "1000.0", "00480065006C006C006F0020"},
        // Kept as it is: two codes, which copy out as lone surrogates.
        {"above U+FFFF", "\U0001D400", 17, "100.0", "D835DC00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageText page{0, 0, {{c.text, 0, 0, c.width, 20}}};
        EXPECT_EQ(ocr::text_layer::page_stream(page, {0, 0, 612, 792}, "SWOCR"),
                  stream_of(std::string("/SWOCR 17.00 Tf ") + c.scale + " Tz 1 0 0 1 0.00 2.40 Tm <" + c.hex +
                            "> Tj\n"));
    }
}
// clang-format on

TEST(OcrStreamText, SameBytesUnderAGermanLocale) {
    // Includes a coordinate with a fraction and a rotated page, so numbers pass through the
    // formatting that a decimal comma would change.
    const PageText page{0, 90, {{"Hello", 100.25f, 50, 40, 10}, {"Welt", 1, 2, 3, 4}}};
    // Written before the locale changes, so it serves as the reference for the second run.
    const std::string plain = ocr::text_layer::page_stream(page, {0, 0, 595, 842}, "SWOCR1");
    pdf_testing::ScopedLocale german("de_DE.UTF-8");
    if (!german.ok()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(ocr::text_layer::page_stream(page, {0, 0, 595, 842}, "SWOCR1"), plain);
    // The word text is written as hex, so a comma in the stream could come only from a formatted
    // number.
    EXPECT_EQ(plain.find(','), std::string::npos);
}

TEST(OcrStreamText, ExistingTextTest) {
    using std::string_literals::operator""s;
    struct Case {
        const char* name;
        // Literals holding NUL bytes need the s suffix; built from a plain char pointer, the
        // string would end at the first NUL.
        std::string written;  // UTF-16LE as GetText writes it
        bool text;
    };
    // Two bytes make one unit, low byte first. A single NUL at the end is taken as the terminator
    // and does not count. In the sixth case the units are NUL, space, NUL: the last is dropped and
    // the space is blank, so it is the first NUL that makes the answer true. The bytes 00 30 are
    // U+3000 and A0 00 is the no-break space, both blank.
    const Case cases[] = {
        {"nothing but the terminating NUL", "\0\0"s, false},
        {"nothing at all", "", false},
        {"spaces and line breaks", " \0\r\0\n\0\xA0\0\0\0"s, false},
        {"ideographic space", "\x00\x30\0\0"s, false},
        {"a letter", "A\0\0\0"s, true},
        {"a NUL inside is a character", "\0\0 \0\0\0"s, true},
        {"a surrogate pair", "\x35\xD8\x00\xDC\0\0"s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ocr::text_layer::holds_text(c.written), c.text);
    }
}

TEST(OcrReport, MembersInOrder) {
    // One page skipped for its text and one recognised. The comparison is on the dumped string, so
    // a change in member order or spelling fails it even where the JSON would mean the same.
    ocr::OcrJobResult result{"1f0c", {{{3, true, 0, 0}, {4, false, 12, 57}}, 12}};
    EXPECT_EQ(
        ocr::to_json(result).dump(),
        R"({"token":"1f0c","report":{"pages":[{"pageIndex":3,"skippedHasText":true,"words":0,"chars":0},)"
        R"({"pageIndex":4,"skippedHasText":false,"words":12,"chars":57}],"totalWords":12}})");
}

// ---- whole documents, with the real engine

namespace pdfium = pdf::pdfium_backend;

const pdfium::PdfiumState* engine() {
    // Loaded on the first call and kept until the program ends, so the pointer handed out stays
    // valid across tests. A failed load is remembered too: later calls return null without trying
    // again.
    static const std::optional<pdfium::PdfiumState> loaded = [] {
        auto load = pdfium::init_pdfium(std::filesystem::path(SW_BUILD_DIR) / "resources/linux/libpdfium.so");
        return std::move(load.engine);
    }();
    return loaded ? &*loaded : nullptr;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// has to leave the test body itself. It must come before the first use of layer or
// expect_no_lock_held, which use engine() without a null check.
#define REQUIRE_ENGINE() \
    if (!engine()) GTEST_SKIP() << "PDFium is not unpacked"

std::string stream(const std::string& content) {
    // The length counts the content alone, not the line break before endstream. No filter is
    // named, so the raw bytes of the stream are its text.
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// Left open on purpose: a case appends its own entries and then the closing brackets. The page is
// meant to be object 3 or later, under the page tree in object 2.
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ";

// Its height of 20 is what gives the 17.00 Tf that PageFonts looks for.
PageText hello(std::uint32_t index = 0) {
    return PageText{index, 0, {{"Hello", 10, 100, 50, 20}}};
}

// Dereferences the engine, so the calling test has to run REQUIRE_ENGINE first.
Result<std::string> layer(const std::string& pdf, const std::vector<PageText>& pages) {
    return ocr::text_layer::append_text_layer(*engine(), pdf, pages);
}

// The output read back: qpdf must read it without a warning, and the input
// must be its unchanged prefix.
struct Reread {
    explicit Reread(const std::string& in, const std::string& out) {
        EXPECT_EQ(out.substr(0, in.size()), in);
        q.setSuppressWarnings(true);
        // qpdf reads from this buffer without copying it and resolves objects as they are asked
        // for, so `out` must outlive the Reread.
        q.processMemoryFile("out", out.data(), out.size());
        // Suppressing warnings stops the printing but not the collecting, so the list still shows
        // what opening the file raised.
        EXPECT_TRUE(q.getWarnings().empty());
    }
    QPDFObjectHandle page(int n = 0) { return q.getAllPages().at(static_cast<std::size_t>(n)); }
    QPDF q;
};

// Objects written by the update appended to `in`.
std::size_t objects_added(const std::string& in, const std::string& out) {
    // Cutting off the input first keeps its own objects out of the count. An object header such as
    // "8 0 obj" matches the search text, while "endobj" does not, as it lacks the generation
    // number.
    const std::string update = out.substr(in.size());
    std::size_t n = 0;
    for (std::size_t at = update.find(" 0 obj\n"); at != std::string::npos;
         at = update.find(" 0 obj\n", at + 1))
        ++n;
    return n;
}

void expect_no_lock_held() {
    // The engine lock is free again on this thread whatever the outcome.
    auto again = engine()->lock();
    EXPECT_TRUE(again) << (again ? "" : again.error().to_string());
}

TEST(OcrTextLayer, PageContents) {
    REQUIRE_ENGINE();
    const std::string drawing = stream("0 0 1 rg 72 72 100 100 re f");
    struct Case {
        const char* name;
        std::string contents;              // the page's /Contents entry
        std::vector<std::string> objects;  // objects 4, 5, ...
        std::string kept;                  // what stands between prefix and new stream
    };
    // References are carried over unresolved, which is why even the dangling one survives. An
    // array behind a reference is opened up and its items are copied, so the new array is never
    // nested. A value that is neither an array nor a reference is dropped.
    const Case cases[] = {
        {"one reference", "/Contents 4 0 R", {drawing}, "4 0 R"},
        {"an array", "/Contents [4 0 R 5 0 R]", {drawing, drawing}, "4 0 R 5 0 R"},
        {"a reference to an array", "/Contents 6 0 R", {drawing, drawing, "[4 0 R 5 0 R]"}, "4 0 R 5 0 R"},
        {"a dangling reference", "/Contents 99 0 R", {}, "99 0 R"},
        {"absent", "", {}, ""},
        {"another type", "/Contents 12", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bodies{update_fixtures::kCatalog, update_fixtures::kPages,
                                        kPage + c.contents + " >>"};
        bodies.insert(bodies.end(), c.objects.begin(), c.objects.end());
        // Objects are numbered from 1 without gaps, so the count is also the highest number in
        // use.
        const int highest = static_cast<int>(bodies.size());
        const std::string in = update_fixtures::assemble(bodies);
        auto out = layer(in, {hello()});
        ASSERT_TRUE(out) << out.error().to_string();
        Reread r(in, *out);
        QPDFObjectHandle contents = r.page().getKey("/Contents");
        // The array must be the page's own, so that nothing else in the document can share it.
        ASSERT_TRUE(contents.isArray() && !contents.isIndirect());
        std::vector<QPDFObjectHandle> items = contents.getArrayAsVector();
        // Without old contents there are just the opening stream and the layer.
        ASSERT_GE(items.size(), 2u);
        // The update numbers its objects from highest + 1: the CMap, the font descriptor, the CID
        // font and the Type0 font come first, then the opening stream as the fifth. The text of
        // the first page follows as the sixth. With two drawings the highest is 5, so these are
        // objects 10 and 11.
        EXPECT_EQ(items.front().getObjGen(), QPDFObjGen(highest + 5, 0));
        EXPECT_EQ(items.back().getObjGen(), QPDFObjGen(highest + 6, 0));
        std::string kept;
        // Skips the first and last items, which belong to the layer, and joins the rest as
        // references in their order.
        for (std::size_t i = 1; i + 1 < items.size(); ++i) kept += (i > 1 ? " " : "") + items[i].unparse();
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(items.front().getRawStreamData()->getSize(), 2u);  // "q\n"
        expect_no_lock_held();
    }
}

TEST(OcrTextLayer, PageFonts) {
    REQUIRE_ENGINE();
    struct Case {
        const char* name;
        std::string root;  // object 2
        std::string page_extra;
        std::vector<std::string> objects;  // 4, 5, ...
        std::string name_used;
        std::vector<std::string> kept;  // resource entries that must survive
    };
    const std::string root = update_fixtures::kPages;
    // The font name is the first free one in the order SWOCR, SWOCR1, SWOCR2, so a font the page
    // already has is never replaced. A /Font value that is no dictionary gives way to a new one.
    // Inherited resources have to be copied in full, since a page's own /Resources hides those of
    // its parents.
    const Case cases[] = {
        {"SWOCR and SWOCR1 taken",
         root,
         "/Resources << /Font 4 0 R >>",
         {"<< /SWOCR 5 0 R /SWOCR1 5 0 R >>", kHelvetica},
         "SWOCR2",
         {"/Font/SWOCR", "/Font/SWOCR1"}},
        {"a direct font dictionary",
         root,
         "/Resources << /Font << /F1 4 0 R >> >>",
         {kHelvetica},
         "SWOCR",
         {"/Font/F1"}},
        {"no font dictionary", root, "/Resources << /XObject << >> >>", {}, "SWOCR", {"/XObject"}},
        {"a font entry that is a number", root, "/Resources << /Font 5 >>", {}, "SWOCR", {}},
        {"no resources anywhere", root, "", {}, "SWOCR", {}},
        {"inherited resources copied onto the page",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /ProcSet [/PDF] /Font << /F1 4 0 R >> >> >>",
         "",
         {kHelvetica},
         "SWOCR",
         {"/ProcSet", "/Font/F1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bodies{update_fixtures::kCatalog, c.root, kPage + c.page_extra + " >>"};
        bodies.insert(bodies.end(), c.objects.begin(), c.objects.end());
        const int highest = static_cast<int>(bodies.size());
        const std::string in = update_fixtures::assemble(bodies);
        auto out = layer(in, {hello()});
        ASSERT_TRUE(out) << out.error().to_string();
        Reread r(in, *out);
        QPDFObjectHandle resources = r.page().getKey("/Resources");
        // Both dictionaries are written directly into the page, so a dictionary that other pages
        // might refer to stays unchanged.
        ASSERT_TRUE(resources.isDictionary() && !resources.isIndirect());
        QPDFObjectHandle fonts = resources.getKey("/Font");
        ASSERT_TRUE(fonts.isDictionary() && !fonts.isIndirect());
        EXPECT_EQ(fonts.getKey("/" + c.name_used).getObjGen(), QPDFObjGen(highest + 4, 0));
        for (const std::string& path : c.kept) {
            QPDFObjectHandle at = resources;
            // Takes a path apart one key at a time: "/Font/F1" gives "/Font" and then "/F1". For
            // the last key `to` is npos, and substr then simply runs to the end of the string.
            for (std::size_t from = 0; from < path.size();) {
                const std::size_t to = path.find('/', from + 1);
                at = at.getKey(path.substr(from, to - from));
                from = to == std::string::npos ? path.size() : to;
            }
            EXPECT_FALSE(at.isNull()) << path;
        }
        // The content stream must use the same name as the resource entry, or a viewer would not
        // find the font.
        const std::string line = "/" + c.name_used + " 17.00 Tf";
        EXPECT_NE(out->find(line), std::string::npos);
        // The tree's own resources are not in the update.
        EXPECT_EQ(r.q.getObject(2, 0).getKey("/Resources").hasKey("/Font") &&
                      r.q.getObject(2, 0).getKey("/Resources").getKey("/Font").hasKey("/SWOCR"),
                  false);
    }
}

TEST(OcrTextLayer, SharedObjects) {
    REQUIRE_ENGINE();
    const std::string in = update_fixtures::one_page();
    auto out = layer(in, {});
    ASSERT_TRUE(out) << out.error().to_string();
    Reread r(in, *out);
    // An empty list adds the five shared objects and touches no page.
    EXPECT_EQ(objects_added(in, *out), 5u);
    EXPECT_EQ(ocr::text_layer::kToUnicodeCMap.size(), 338u);
    // /Size is one more than the highest object number, so going back five gives the first of the
    // shared objects.
    const int first = static_cast<int>(r.q.getTrailer().getKey("/Size").getIntValue()) - 5;
    QPDFObjectHandle cmap = r.q.getObject(first, 0);
    auto data = cmap.getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              ocr::text_layer::kToUnicodeCMap);
    // With /Length as the sole key there is no filter, which is what allows the raw comparison
    // above.
    EXPECT_EQ(cmap.getDict().getKeys(), std::set<std::string>{"/Length"});
    QPDFObjectHandle type0 = r.q.getObject(first + 3, 0);
    // Identity-H reads two bytes per character and uses them as the glyph number, which fits the
    // four hex digits per code in the content stream.
    EXPECT_EQ(type0.getKey("/Encoding").getName(), "/Identity-H");
    EXPECT_EQ(type0.getKey("/ToUnicode").getObjGen(), cmap.getObjGen());
    QPDFObjectHandle cid = type0.getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(cid.getObjGen(), QPDFObjGen(first + 2, 0));
    // Codes 32 to 126 and the half-width forms U+FF61 to U+FF9F are 500 wide, half an em. The
    // scale in the content stream is worked out from the same widths, so the two must change
    // together.
    EXPECT_EQ(cid.getKey("/W").unparse(), "[ 32 126 500 65377 65439 500 ]");
    EXPECT_EQ(cid.getKey("/CIDSystemInfo").getKey("/Ordering").getStringValue(), "Identity");
    EXPECT_EQ(cid.getKey("/FontDescriptor").getObjGen(), QPDFObjGen(first + 1, 0));
    EXPECT_EQ(cid.getKey("/FontDescriptor").getKey("/FontBBox").unparse(), "[ 0 -250 1000 1000 ]");
}

TEST(OcrTextLayer, DocumentForms) {
    REQUIRE_ENGINE();
    const std::string classic = update_fixtures::one_page();
    struct Case {
        const char* name;
        std::string in;
        std::string tail;  // what the update's cross-reference section holds
    };
    // The update answers in the form the input uses, a table with a trailer or a cross-reference
    // stream. The last case cuts off the final byte, and the input must still come back unchanged
    // as the prefix.
    const Case cases[] = {
        {"classic table", classic, "trailer"},
        {"xref stream", update_fixtures::one_page({.object_streams = true}), "/Type /XRef"},
        {"no final line end", classic.substr(0, classic.size() - 1), "trailer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = layer(c.in, {hello()});
        ASSERT_TRUE(out) << out.error().to_string();
        Reread r(c.in, *out);
        const std::string update = out->substr(c.in.size());
        EXPECT_NE(update.find(c.tail), std::string::npos);
        // The opening stream, the page's one content stream and the layer.
        EXPECT_EQ(r.page().getKey("/Contents").getArrayNItems(), 3);
        // The layer counts as text now: a second run is refused.
        auto again = layer(*out, {hello()});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message_key(), "native.ocr.existingText");
    }
}

TEST(OcrTextLayer, Refusals) {
    REQUIRE_ENGINE();
    // Page 0 is object 3 and shows a word; page 1 is object 6 and shows nothing but spaces. They
    // share the font in object 5.
    const std::string text_page = update_fixtures::assemble(
        {update_fixtures::kCatalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
         kPage + "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
         stream("BT /F1 24 Tf 72 700 Td (Hello) Tj ET"), kHelvetica,
         kPage + "/Contents 7 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
         stream("BT /F1 24 Tf 72 700 Td (   ) Tj ET")});
    struct Case {
        const char* name;
        std::string in;
        std::vector<PageText> pages;
        std::string key;  // empty: accepted
        std::string text;
        // Five means the shared objects alone. A page that receives text adds two more, its
        // content stream and the rewritten page or the object that holds it, which makes seven.
        std::size_t objects = 0;  // written when accepted
    };
    // One listed page with text refuses the whole call, even when an acceptable page comes before
    // it; a page with text that is not listed does no harm. An empty user password is refused like
    // a real one, although such a file opens without asking. In the skipped case both kids are the
    // same object, so there is no second page to be found.
    const Case cases[] = {
        {"a page with text",
         text_page,
         {hello(1), hello(0)},
         "native.ocr.existingText",
         "PDFを処理できません：文字情報があるページは再認識できません。元の画像のみのPDFを使用してください。"
         "元の文書は変更していません。"},
        {"a page of spaces only, beside a page with text", text_page, {hello(1)}, "", "", 7},
        {"empty user password",
         update_fixtures::one_page({.user_password = ""}),
         {hello()},
         "native.pdf.encryptedTextLayer",
         "PDFを処理できません：暗号化されたPDFには文字情報を追加できません"},
        {"user password",
         update_fixtures::one_page({.user_password = "u"}),
         {hello()},
         "native.pdf.encryptedTextLayer",
         "PDFを処理できません：暗号化されたPDFには文字情報を追加できません"},
        {"not a PDF",
         "%PDF-1.7\nnothing\n",
         {hello()},
         "native.error.pdf",
         "PDFを処理できません：PDFの解析に失敗しました: "},
        {"rebuilt cross-reference table",
         update_fixtures::broken_xref(update_fixtures::one_page()),
         {hello()},
         "native.error.pdf",
         "PDFを処理できません：PDFの解析に失敗しました: damaged cross-reference data: "},
        {"a page the tree walk does not find: skipped",
         update_fixtures::assemble(
             {update_fixtures::kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", kPage + ">>"}),
         {hello(1)},
         "",
         "",
         5},
        {"a page stored directly in /Kids: its holder is copied",
         update_fixtures::assemble({update_fixtures::kCatalog,
                                    "<< /Type /Pages /Count 1 /Kids [<< /Type /Page /Parent 2 0 R"
                                    " /MediaBox [0 0 612 792] >>] >>"}),
         {hello()},
         "",
         "",
         7},
        {"page number past 65,535",
         update_fixtures::one_page(),
         {hello(65'536)},
         "native.error.pdf",
         "PDFを処理できません：number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = layer(c.in, c.pages);
        if (c.key.empty()) {
            ASSERT_TRUE(out) << out.error().to_string();
            Reread r(c.in, *out);
            EXPECT_EQ(objects_added(c.in, *out), c.objects);
            // A skipped page received no contents, so there is no array to look for.
            if (c.objects > 5) {
                EXPECT_TRUE(r.page(static_cast<int>(c.pages[0].page_index)).getKey("/Contents").isArray());
            }
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().code(), "pdf");
            EXPECT_EQ(out.error().message_key(), c.key);
            // Compared as a prefix, because the parse errors go on after the colon with details
            // the cases do not fix.
            EXPECT_TRUE(out.error().to_string().starts_with(c.text)) << out.error().to_string();
        }
        // Runs after refusals as well, so an early return has to release the lock too.
        expect_no_lock_held();
    }
}

}  // namespace
