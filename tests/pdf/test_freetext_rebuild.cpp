/*
 * Checks how FreeText annotations get new appearances, using whole PDF files held in strings.
 * Small annotation dictionaries are placed on a page and passed through fix_freetext_appearances,
 * and the returned update is appended to the input so that qpdf can read the result back. The
 * cases cover which annotations are rebuilt, the exact drawing operators, the objects written, and
 * the check for a Type0 font in an existing appearance.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "pdf/appearance_fixtures.h"
#include "pdf/freetext_ap/rebuild.h"

namespace {

namespace fx = appearance_fixtures;
namespace inc = pdf::incremental;
using namespace pdf::freetext_ap;
using fx::custom;

// The dictionary is left open so that annot() can append entries and close it. A key repeated in
// the appended text, such as /DA or /Rect, wins over the one here, and some cases rely on that.
const std::string kHead = "<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 50] /DA (/Helv 10 Tf 0 g)";
const std::string kJapanese = " /Contents <FEFF30533093306B3061306F>";  // こんにちは

std::string annot(const std::string& extra) {
    return kHead + extra + " >>";
}

// Returns the input followed by the update, which together form the new file. An error is recorded
// as a test failure here, while a successful result with nothing to write is not. Both give
// nullopt, so callers assert on the value before using it.
std::optional<std::string> run(const std::string& in, std::uint32_t expect_count = 1) {
    auto r = fix_freetext_appearances(in);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    if (!r || !*r) return std::nullopt;
    EXPECT_EQ((*r)->count, expect_count);
    return in + (*r)->update;
}

// Parses the result with a fresh QPDF, so the appended update has to be readable as part of the
// file.
std::string content_of_first(const std::string& out) {
    QPDF q;
    fx::load(q, out);
    return fx::appearance_of(fx::annots_of(q)[0]);
}

// The result has two layers: the outer one tells success from error, and the inner optional tells
// whether there is an update to write. With one annotation per page, has_value() answers for that
// annotation alone.
TEST(FreeTextSelection, WhoIsRebuilt) {
    // Neighbouring cases differ in one condition. A border forces a rebuild together with the
    // custom entry but not on a foreign annotation. A width of -3 counts as no border, and a
    // one-number /C does not trigger a rebuild. The callout cases reuse the Japanese text, which
    // is rebuilt on its own, so the refusal must come from /CL or /IT.
    struct Case {
        const char* name;
        std::string extra;
        bool rebuilt;
    } cases[] = {
        {"foreign Hello", " /Contents (Hello)", false},
        {"foreign Japanese", kJapanese, true},
        {"ours, Latin-1, plain", " /Contents (Hello)" + custom(R"({"swFont":null})"), false},
        {"ours with a border", " /Contents (Hello) /BS << /W 1 >>" + custom(R"({"swFont":null})"), true},
        {"ours with a Border array", " /Contents (Hello) /Border [0 0 2]" + custom(R"({"swFont":null})"),
         true},
        {"ours with C", " /Contents (Hello) /C [1 1 0]" + custom(R"({"swFont":null})"), true},
        {"ours with grey C", " /Contents (Hello) /C [0.5]" + custom(R"({"swFont":null})"), false},
        {"ours with a named font", " /Contents (Hello)" + custom(R"({"swFont":"hgmaru"})"), true},
        {"foreign with a border", " /Contents (Hello) /BS << /W 1 >>", false},
        {"negative border", " /Contents (Hello) /BS << /W -3 >>" + custom(R"({"swFont":null})"), false},
        {"callout by CL", kJapanese + " /CL [0 0 10 10]", false},
        {"callout by intent", kJapanese + " /IT /FreeTextCallout", false},
        {"contents not a string", " /Contents 12", false},
        {"four-element rect needed", kJapanese + " /Rect [0 0 100]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fix_freetext_appearances(fx::page_with({annot(c.extra)}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->has_value(), c.rebuilt);
    }
}

// Each letter is 5 wide at size 10, so "ab" takes 10 and starts at (100 - 10) / 2 = 45. The
// baseline is 50 - 1 - 9.7 = 39.30, with no free space added above the text.
TEST(FreeTextContent, CentredLineAtTheTop) {
    auto out = run(fx::page_with({annot(" /Contents (ab) /Q 1" + custom(R"({"swFont":"msgothic"})"))}));
    ASSERT_TRUE(out);
    EXPECT_EQ(content_of_first(*out),
              "q 0 0 100 50 re W n\nBT /SWJSG 10 Tf 0 0 0 rg\n1 0 0 1 45.00 39.30 Tm <00610062> Tj\nET Q\n");
}

// The stroke is inset by half its width, 2 / 2 = 1, so it stays inside the rectangle as 98 by 48,
// and it takes the text colour. The text starts at 2 + 2 = 4, and its baseline is 50 - 2 - 1 -
// 11.64 = 35.36, where 11.64 is 9.7 scaled from size 10 to 12. Empty contents still give one line
// with an empty string.
TEST(FreeTextContent, BackgroundBorderAndEmptyText) {
    auto out =
        run(fx::page_with({annot(" /Contents () /C [1 1 0.8] /BS << /W 2 >> /DA (/TiBo 12 Tf 1 0 0 rg)" +
                                 custom(R"({"swFont":null})"))}));
    ASSERT_TRUE(out);
    EXPECT_EQ(content_of_first(*out),
              "1 1 0.8 rg 0 0 100 50 re f\n"
              "1 0 0 RG 2 w 1.00 1.00 98.00 48.00 re S\n"
              "q 0 0 100 50 re W n\nBT /SWJMB 12 Tf 1 0 0 rg\n"
              "1 0 0 1 4.00 35.36 Tm <> Tj\nET Q\n");
}

// Right-aligned letters start at 100 - 2 - 5 = 93, and the baselines step down by 11.8. In the
// middle case the free height is 50 - 2 - 11.8 = 36.2, of which half goes above the line: 50 - 1 -
// 9.7 - 18.1 = 21.20.
TEST(FreeTextContent, LineBreaksAndAlignment) {
    struct Case {
        const char* name;
        std::string extra;
        std::vector<std::string> lines;
    } cases[] = {
        // Bottom: free = 50 - 2 - 3 x 11.8 = 12.6, first baseline 50 - 1 - 9.7 - 12.6.
        {"CR and CRLF, right, bottom",
         " /Contents (a\rb\r\nc) /Q 2 /EPDF:VerticalAlignment 2",
         {"1 0 0 1 93.00 26.70 Tm <0061> Tj", "1 0 0 1 93.00 14.90 Tm <0062> Tj",
          "1 0 0 1 93.00 3.10 Tm <0063> Tj"}},
        {"middle, out-of-range Q is left",
         " /Contents (a) /Q 5 /EPDF:VerticalAlignment 1",
         {"1 0 0 1 2.00 21.20 Tm <0061> Tj"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(fx::page_with({annot(c.extra + custom(R"({"swFont":"meiryo"})"))}));
        ASSERT_TRUE(out);
        const std::string content = content_of_first(*out);
        for (const auto& line : c.lines) EXPECT_NE(content.find(line + "\n"), std::string::npos) << content;
    }
}

TEST(FreeTextContent, PdfDocEncodingQuoteIsDrawnAsUnicode) {
    // 0x8D and 0x8E are the curly double quotes in PDFDocEncoding.
    auto out = run(fx::page_with({annot(" /Contents (\\215q\\216)")}));
    ASSERT_TRUE(out);
    EXPECT_NE(content_of_first(*out).find("<201C0071201D>"), std::string::npos);
}

TEST(FreeTextWriting, FormFontAndAppearanceEntry) {
    // The listed bodies are numbered from object 4, so the old form is object 6 and the first free
    // number is 7. The (x) inside /Rect is skipped, which leaves 10 20 110 70, a box of 100 by 50.
    const std::string in = fx::page_with(
        {annot(kJapanese + " /Rect [10 20 (x) 110 70] /AP << /N 6 0 R /D 6 0 R >>"),
         annot(" /Contents <FEFF3042> /DA (/Arial 9 Tf)"), "<< /Length 0 >>\nstream\n\nendstream"});
    auto out = run(in, 2);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->starts_with(in));
    QPDF q;
    fx::load(q, *out);
    auto annots = fx::annots_of(q);
    QPDFObjectHandle ap = annots[0].getKey("/AP");
    // The whole /AP is replaced, so the old /D entry must not survive beside the new /N.
    EXPECT_EQ(ap.getKeys(), (std::set<std::string>{"/N"}));
    QPDFObjectHandle d = ap.getKey("/N").getDict();
    EXPECT_EQ(d.getKey("/Type").getName(), "/XObject");
    EXPECT_EQ(d.getKey("/Subtype").getName(), "/Form");
    QPDFObjectHandle bbox = d.getKey("/BBox");
    EXPECT_TRUE(bbox.getArrayItem(0).isInteger());
    EXPECT_TRUE(bbox.getArrayItem(1).isInteger());
    EXPECT_EQ(bbox.getArrayItem(2).getRealValue(), "100.0");
    EXPECT_EQ(bbox.getArrayItem(3).getRealValue(), "50.0");
    EXPECT_FALSE(d.hasKey("/SWAP"));
    EXPECT_FALSE(d.hasKey("/Filter"));
    // Both annotations use the default gothic: one font, added before the first form.
    QPDFObjectHandle f0 = d.getKey("/Resources").getKey("/Font").getKey("/SWJP");
    QPDFObjectHandle f1 =
        annots[1].getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/Font").getKey("/SWJP");
    EXPECT_EQ(f0.getObjGen(), QPDFObjGen(7, 0));
    EXPECT_EQ(f1.getObjGen(), f0.getObjGen());
    EXPECT_EQ(ap.getKey("/N").getObjGen(), QPDFObjGen(8, 0));
    EXPECT_EQ(f0.getKey("/Subtype").getName(), "/Type0");
}

// The second annotation needs no rebuild, so it must come through the rewrite of its neighbour
// without gaining an /AP.
TEST(FreeTextWriting, DirectAnnotationsAndASecondRun) {
    for (auto storage : {fx::Storage::Direct, fx::Storage::ReferencedArray}) {
        SCOPED_TRACE(static_cast<int>(storage));
        auto out = run(fx::page_with({annot(kJapanese), annot(" /Contents (Hello)")}, storage));
        ASSERT_TRUE(out);
        QPDF q;
        fx::load(q, *out);
        auto annots = fx::annots_of(q);
        EXPECT_TRUE(annots[0].hasKey("/AP"));
        EXPECT_FALSE(annots[1].hasKey("/AP"));
        // Its own output now draws with a Type0 font.
        auto again = fix_freetext_appearances(*out);
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
}

// Encryption is not an error: the call succeeds and offers no update. Bytes that do not parse give
// an error, of which only the fixed prefix is compared.
TEST(FreeTextSelection, EncryptedAndBrokenInput) {
    auto enc = fix_freetext_appearances(
        fx::page_with({annot(kJapanese)}, fx::Storage::Indirect, " /Encrypt << /Filter /Standard >>"));
    ASSERT_TRUE(enc);
    EXPECT_FALSE(*enc);
    auto bad = fix_freetext_appearances("%PDF-1.7\nnothing here");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().get_if<AppError::Pdf>()->text.starts_with("PDFの解析に失敗しました: "));
}

// In the states case object 5 does use a Type0 font, yet the answer is false, because /N is a
// dictionary of states there and not a stream.
TEST(CidFontAppearance, FollowsReferencesAndRefusesStates) {
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X >>";
    struct Case {
        const char* name;
        std::vector<std::string> objects;  // objects 4, 5, ...: 4 is the annotation
        bool cid;
    } cases[] = {
        {"all direct",
         {"<< /AP << /N 5 0 R >> >>",
          "<< /Resources << /Font << /F1 " + type0 + " >> >> /Length 0 >>\nstream\n\nendstream"},
         true},
        {"references all the way",
         {"<< /AP 6 0 R >>", "<< /Resources 7 0 R /Length 0 >>\nstream\n\nendstream", "<< /N 5 0 R >>",
          "<< /Font 8 0 R >>", "<< /F1 9 0 R >>", type0},
         true},
        {"a TrueType font",
         {"<< /AP << /N 5 0 R >> >>",
          "<< /Resources << /Font << /F1 << /Subtype /TrueType >> >> >> /Length 0 >>\nstream\n\nendstream"},
         false},
        {"appearance states",
         {"<< /AP << /N << /On 5 0 R >> >> >>",
          "<< /Resources << /Font << /F1 " + type0 + " >> >> /Length 0 >>\nstream\n\nendstream"},
         false},
        {"no appearance", {"<< >>"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Objects are numbered by position, so these three bodies take 1 to 3 and the references
        // in the table count from 4.
        std::vector<std::string> bodies{update_fixtures::kCatalog, update_fixtures::kPages,
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"};
        for (const auto& o : c.objects) bodies.push_back(o);
        inc::Opened opened = inc::open(update_fixtures::assemble(bodies));
        // This refers into opened, which has to outlive it. If opening gave another alternative,
        // std::get throws and the test fails.
        auto& doc = std::get<inc::Doc>(opened);
        EXPECT_EQ(has_cid_font_appearance(doc, doc.get(QPDFObjGen(4, 0))), c.cid);
    }
}

}  // namespace
