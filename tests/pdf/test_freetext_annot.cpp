/*
 * Checks the pieces from which free text appearances are rebuilt: font dictionaries, custom data
 * on an annotation, numbers and references, in-place edits of annotations and the search for
 * installed fonts. Tests that change a document open it from fixture bytes and work on it through
 * the incremental Doc. Where the stored result matters, they write it and read it back with a
 * separate QPDF, so the check does not rely on the Doc's own view. The font search depends on
 * environment variables, which its test sets for a limited scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <qpdf/QPDF.hh>

#include "pdf/freetext_ap/annot.h"
#include "pdf/freetext_ap/fonts.h"
#include "pdf/scoped_locale.h"
#include "pdf/update_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace inc = pdf::incremental;
using namespace pdf::freetext_ap;

// Turns a parse error into an exception carrying its text, so a broken fixture ends the test with
// the reason instead of a bad variant access. The Doc is moved out to the caller.
inc::Doc open_doc(std::string bytes) {
    inc::Opened opened = inc::open(std::move(bytes));
    if (auto* e = std::get_if<inc::ParseError>(&opened)) throw std::runtime_error(e->text);
    return std::move(std::get<inc::Doc>(opened));
}

TEST(FontFor, ReadBackWithQpdf) {
    struct Case {
        FontKind kind;
        const char* resource;
        const char* base;
        // Flags are sums of the PDF descriptor bits: 4 for symbolic, 2 for serif and 262144 for
        // forced bold. Bold mincho is therefore 262144 + 4 + 2 = 262150.
        int flags, stem;
    } cases[] = {
        {{}, "SWJP", "/KozGoPr6N-Regular", 4, 70},
        {{.bold = true}, "SWJPB", "/KozGoPr6N-Bold", 262148, 180},
        {{.mincho = true}, "SWJM", "/KozMinPr6N-Regular", 6, 70},
        {{.mincho = true, .bold = true}, "SWJMB", "/KozMinPr6N-Bold", 262150, 180},
        // A named font keeps its own name and flags whatever mincho says.
        {{.mincho = true, .bold = true, .named = 8}, "SWJHR", "/HGMaruGothicMPRO", 262148, 180},
        {{.named = 3}, "SWJUM", "/BIZ-UDPMincho-Medium", 6, 70},
    };
    inc::Doc doc = open_doc(update_fixtures::one_page());
    std::vector<QPDFObjGen> ids;
    // The ids are kept in the order of the cases, so that after writing each font can be found
    // again by its index.
    for (const auto& c : cases) ids.push_back(doc.add(font_for(c.kind)));
    auto out = doc.write(0);
    ASSERT_TRUE(out) << out.error().text;

    QPDF q;
    // qpdf reads from this buffer without copying it, so out has to stay alive as long as q.
    q.processMemoryFile("", out->data(), out->size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(resource_name(c.kind), c.resource);
        QPDFObjectHandle font = q.getObject(ids[i]);
        EXPECT_EQ(font.getKey("/Type").getName(), "/Font");
        EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type0");
        EXPECT_EQ(font.getKey("/BaseFont").getName(), c.base);
        EXPECT_EQ(font.getKey("/Encoding").getName(), "/UniJIS-UTF16-H");
        QPDFObjectHandle cid = font.getKey("/DescendantFonts").getArrayItem(0);
        // The descendant font sits directly in the array, so one call to add stores the complete
        // font.
        EXPECT_FALSE(cid.isIndirect());
        EXPECT_EQ(cid.getKey("/Subtype").getName(), "/CIDFontType0");
        EXPECT_EQ(cid.getKey("/BaseFont").getName(), c.base);
        QPDFObjectHandle info = cid.getKey("/CIDSystemInfo");
        EXPECT_EQ(info.getKey("/Registry").getStringValue(), "Adobe");
        EXPECT_EQ(info.getKey("/Ordering").getStringValue(), "Japan1");
        EXPECT_EQ(info.getKey("/Supplement").getIntValue(), 6);
        EXPECT_EQ(cid.getKey("/DW").getIntValue(), 1000);
        // Read in triples of first CID, last CID and width: CIDs 1 to 95 and 327 to 389 are 500
        // wide. All others fall back to the default width of 1000.
        EXPECT_EQ(cid.getKey("/W").unparse(), "[ 1 95 500 327 389 500 ]");
        QPDFObjectHandle fd = cid.getKey("/FontDescriptor");
        EXPECT_EQ(fd.getKey("/FontName").getName(), c.base);
        EXPECT_EQ(fd.getKey("/Flags").getIntValue(), c.flags);
        EXPECT_EQ(fd.getKey("/StemV").getIntValue(), c.stem);
        EXPECT_EQ(fd.getKey("/FontBBox").unparse(), "[ -538 -374 1254 1418 ]");
        EXPECT_EQ(fd.getKey("/Ascent").getIntValue(), 880);
        EXPECT_EQ(fd.getKey("/Descent").getIntValue(), -120);
        EXPECT_EQ(fd.getKey("/CapHeight").getIntValue(), 763);
        EXPECT_EQ(fd.getKey("/ItalicAngle").getIntValue(), 0);
        // These fonts are named but not embedded, so the viewer has to supply the shapes.
        EXPECT_FALSE(fd.hasKey("/FontFile") || fd.hasKey("/FontFile2") || fd.hasKey("/FontFile3"));
        EXPECT_FALSE(font.hasKey("/ToUnicode"));
    }
}

TEST(FontKind, EqualityAndHashCoverEveryField) {
    std::unordered_map<FontKind, int> fonts;
    fonts[{}] = 1;
    fonts[{.bold = true}] = 2;
    // Index 0 is a real named font and must not compare equal to having no name at all.
    fonts[{.named = 0}] = 3;
    fonts[{}] = 4;
    // Four assignments but three keys: the second use of the empty kind has to find the first
    // entry and overwrite its 1 with 4.
    EXPECT_EQ(fonts.size(), 3u);
    EXPECT_EQ(fonts[FontKind{}], 4);
    EXPECT_EQ(named_index("hggyosho"), 11);
    // Names are matched with their case; in lower case this one is known, as the UTF-16BE case of
    // the next test shows.
    EXPECT_FALSE(named_index("Meiryo"));
}

// An annotation dictionary in a document, so that references can be made.
struct Annots {
    // Owns the objects behind any references made for the cases, so it has to outlive their
    // handles.
    QPDF q;
    Annots() { q.emptyPDF(); }
    // Takes any kind of object, so that values which are not strings can be tried as well.
    QPDFObjectHandle with_custom(QPDFObjectHandle value) {
        QPDFObjectHandle annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /FreeText >>");
        annot.replaceKey("/EPDFCustom", value);
        return annot;
    }
    QPDFObjectHandle with_text(const std::string& json) {
        return with_custom(QPDFObjectHandle::newString(json));
    }
};

TEST(CustomData, Reading) {
    Annots a;
    struct Case {
        const char* what;
        QPDFObjectHandle annot;
        // The first flag tells whether the value parses to usable data at all, the second whether
        // that data marks the annotation as ours. In these cases the mark is the presence of
        // swFont, even when it is null or a number; an array or swArrow alone is data without the
        // mark.
        bool has_data;
        bool made_by_us;
        std::optional<std::uint8_t> named;
        // The scale is used only when it is a number above zero. Text, 0 and -1 fall back to 1, as
        // does missing data.
        double arrow;
    } cases[] = {
        {"font null", a.with_text(R"({"swFont":null})"), true, true, std::nullopt, 1},
        {"named font", a.with_text(R"({"swFont":"hgmaru","swBubble":"oval"})"), true, true, 8, 1},
        {"font of another case", a.with_text(R"({"swFont":"HGMaru"})"), true, true, std::nullopt, 1},
        {"font not a string", a.with_text(R"({"swFont":3})"), true, true, std::nullopt, 1},
        {"arrow 1.5", a.with_text(R"({"swArrow":1.5})"), true, false, std::nullopt, 1.5},
        {"arrow 2 integer", a.with_text(R"({"swArrow":2})"), true, false, std::nullopt, 2},
        {"arrow as text", a.with_text(R"({"swArrow":"2"})"), true, false, std::nullopt, 1},
        {"arrow 0", a.with_text(R"({"swArrow":0})"), true, false, std::nullopt, 1},
        {"arrow -1", a.with_text(R"({"swArrow":-1})"), true, false, std::nullopt, 1},
        {"not an object", a.with_text(R"([1,2])"), true, false, std::nullopt, 1},
        {"empty", a.with_text(""), false, false, std::nullopt, 1},
        {"null", a.with_text("null"), false, false, std::nullopt, 1},
        {"broken", a.with_text(R"({"swFont":)"), false, false, std::nullopt, 1},
        {"a name", a.with_custom(QPDFObjectHandle::newName("/x")), false, false, std::nullopt, 1},
        {"a reference",
         a.with_custom(a.q.makeIndirectObject(QPDFObjectHandle::newString(R"({"swFont":null})"))), false,
         false, std::nullopt, 1},
        // Written as UTF-16BE because of a character outside PDFDocEncoding.
        {"UTF-16BE", a.with_custom(QPDFObjectHandle::newUnicodeString(R"({"swFont":"meiryo","t":"3㎡"})")),
         true, true, 1, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto custom = sw_custom(c.annot);
        EXPECT_EQ(custom.has_value(), c.has_data);
        EXPECT_EQ(made_by_sorrelwick(c.annot), c.made_by_us);
        EXPECT_EQ(named_font(c.annot), c.named);
        // Also called with an empty result, so arrow_scale has to cope with an annotation that has
        // no data.
        EXPECT_EQ(arrow_scale(custom), c.arrow);
    }
    // Confirms that the last case really is stored with a byte-order mark. Otherwise it would take
    // the same path as the plain strings and prove nothing about decoding.
    EXPECT_TRUE(
        cases[std::size(cases) - 1].annot.getKey("/EPDFCustom").getStringValue().starts_with("\xFE\xFF"));
    EXPECT_FALSE(sw_custom(QPDFObjectHandle::parse("<< /Type /Annot >>")));
    EXPECT_FALSE(sw_custom(QPDFObjectHandle::newNull()));
}

TEST(Number, IntegersAndRealsOnlyWhateverTheLocale) {
    // German writes the decimal point as a comma, so a conversion that follows the locale would
    // stop at the point and read 0.5 as 0.
    pdf_testing::ScopedLocale de("de_DE.UTF-8");
    // Fails where the locale is not installed, rather than passing without having tested anything.
    ASSERT_TRUE(de.ok());
    QPDF q;
    q.emptyPDF();
    // A reference to a number gives no value, because number does not resolve it; that is the job
    // of deref.
    QPDFObjectHandle ref = q.makeIndirectObject(QPDFObjectHandle::newInteger(7));
    QPDFObjectHandle arr =
        QPDFObjectHandle::parse(&q, "[0.5 -3 -.25 +.5 4. /N (1) null " + ref.unparse() + "]");
    // One entry for each array item: five spellings of numbers, then a name, a string, null and
    // the reference, none of which count as numbers.
    const std::vector<std::optional<double>> want{0.5,          -3,           -0.25,        0.5,         4,
                                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (int i = 0; i < arr.getArrayNItems(); ++i) EXPECT_EQ(number(arr.getArrayItem(i)), want[i]) << i;
}

TEST(Deref, FollowsReferencesThatResolve) {
    inc::Doc doc = open_doc(update_fixtures::dangling_high());
    QPDFObjectHandle page = doc.get(QPDFObjGen(3, 0));
    QPDFObjectHandle parent = deref(doc, page.getKey("/Parent"));
    EXPECT_EQ(parent.getKey("/Type").getName(), "/Pages");
    // Dangling: unchanged.
    QPDFObjectHandle extra = deref(doc, page.getKey("/Extra"));
    EXPECT_TRUE(extra.isIndirect());
    EXPECT_EQ(extra.getObjectID(), 999);
    // A referenced number reads as the number it names.
    const QPDFObjGen seven = doc.add(QPDFObjectHandle::newInteger(7));
    // The handle for the added object still counts as a reference, so number refuses it until
    // deref has been applied.
    EXPECT_FALSE(number(doc.get(seven)));
    EXPECT_EQ(number(deref(doc, doc.get(seven))), 7);
    // A direct value passes through deref unchanged, so callers need not check first.
    QPDFObjectHandle direct = QPDFObjectHandle::newReal("1.5");
    EXPECT_EQ(number(deref(doc, direct)), 1.5);
}

TEST(DirectAnnotMut, OneCopyPerHolderAndOnlyDirectDictionaries) {
    inc::Doc doc = open_doc(update_fixtures::direct_annots());
    const QPDFObjGen page(3, 0);
    auto first = direct_annot_mut(doc, page, 0);
    auto second = direct_annot_mut(doc, page, 1);
    ASSERT_TRUE(first && second);
    // Both handles are written to only after both were fetched. The second call must therefore
    // reuse the page's copy, since a fresh one would lose the first edit.
    first->replaceKey("/NM", QPDFObjectHandle::newString("first"));
    second->replaceKey("/NM", QPDFObjectHandle::newString("second"));
    EXPECT_FALSE(direct_annot_mut(doc, page, 2));
    EXPECT_FALSE(direct_annot_mut(doc, QPDFObjGen(2, 0), 0));   // a node without /Annots
    EXPECT_FALSE(direct_annot_mut(doc, QPDFObjGen(50, 0), 0));  // missing
    // The page is listed once despite two edits, and the three refused calls have not marked
    // anything as replaced.
    EXPECT_EQ(doc.replaced(), std::vector<QPDFObjGen>{page});

    auto out = doc.write(0);
    ASSERT_TRUE(out) << out.error().text;
    QPDF q;
    q.processMemoryFile("", out->data(), out->size());
    QPDFObjectHandle annots = q.getObject(page).getKey("/Annots");
    EXPECT_EQ(annots.getArrayItem(0).getKey("/NM").getStringValue(), "first");
    EXPECT_EQ(annots.getArrayItem(1).getKey("/NM").getStringValue(), "second");
}

TEST(DirectAnnotMut, ContainersThatAreArraysOrHoldReferences) {
    using update_fixtures::assemble;
    // The objects are numbered from 1 in the order given: catalog 1, page tree 2, page 3, the
    // annotation array 4 and the circle 5.
    inc::Doc doc = open_doc(assemble({update_fixtures::kCatalog, update_fixtures::kPages,
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots 4 0 R >>",
                                      "[<< /Subtype /Square >> 5 0 R 12]", "<< /Subtype /Circle >>"}));
    // The page's /Annots is a reference: the array is the container.
    EXPECT_FALSE(direct_annot_mut(doc, QPDFObjGen(3, 0), 0));
    EXPECT_TRUE(direct_annot_mut(doc, QPDFObjGen(4, 0), 0));
    EXPECT_FALSE(direct_annot_mut(doc, QPDFObjGen(4, 0), 1));  // a reference, not a direct dictionary
    // Item 2 is the number 12, which is not a dictionary.
    EXPECT_FALSE(direct_annot_mut(doc, QPDFObjGen(4, 0), 2));
    // Only the array is replaced; the refused attempt on page 3 must not bring the page into the
    // update.
    EXPECT_EQ(doc.replaced(), std::vector<QPDFObjGen>{QPDFObjGen(4, 0)});
}

TEST(FontsPresent, OnlyRegularFilesInTheWindowsFontFolders) {
    using testing_support::ScopedEnv;
    const std::vector<std::string> names{"HGRSMP.TTF", "../x", ""};
    {
        ScopedEnv windir("WINDIR", std::nullopt), local("LOCALAPPDATA", std::nullopt);
        // One answer for each name, in the order asked, even when there is no folder to look in.
        EXPECT_EQ(fonts_present(names), (std::vector<bool>{false, false, false}));
    }
    testing_support::TempDir tmp;
    const auto fonts = tmp.path() / "win" / "Fonts";
    // A directory that carries a font's file name, which must not pass as a font.
    std::filesystem::create_directories(fonts / "HGRSKP.TTF");
    testing_support::write_file(fonts / "HGRSMP.TTF", "font");
    testing_support::write_file(tmp / "elsewhere.ttc", "font");
    // A link counts when it leads to a regular file, so this one is found while the dangling one
    // below is not.
    std::filesystem::create_symlink(tmp / "elsewhere.ttc", fonts / "HGRGY.TTC");
    std::filesystem::create_symlink(tmp / "missing.ttc", fonts / "DANGLING.TTC");
    const auto user = tmp.path() / "local" / "Microsoft" / "Windows" / "Fonts";
    std::filesystem::create_directories(user);
    testing_support::write_file(user / "UDDigiKyokashoN-R.ttc", "font");

    ScopedEnv windir("WINDIR", (tmp.path() / "win").string());
    ScopedEnv local("LOCALAPPDATA", (tmp.path() / "local").string());
    // Only a bare file name is accepted. "../Fonts/HGRSMP.TTF" is refused although the path would
    // lead to an existing file, and so are names with a backslash or a drive prefix. The last name
    // has a zero byte after its tenth character: a call taking a C string would stop there and
    // wrongly find HGRSMP.TTF. The lower-case name fails because the file system here tells case
    // apart.
    struct Case {
        std::string name;
        bool present;
    } cases[] = {
        {"HGRSMP.TTF", true},    {"HGRGY.TTC", true},
        {"HGRSKP.TTF", false},   {"../Fonts/HGRSMP.TTF", false},
        {"DANGLING.TTC", false}, {"UDDigiKyokashoN-R.ttc", true},
        {"hgrsmp.ttf", false},   {".", false},
        {"..", false},           {"Fonts\\HGRSMP.TTF", false},
        {"C:HGRSMP.TTF", false}, {std::string("HGRSMP.TTF\0.x", 12), false},
    };
    std::vector<std::string> asked;
    std::vector<bool> want;
    for (const auto& c : cases) {
        asked.push_back(c.name);
        want.push_back(c.present);
    }
    // All names go in one call, so this also checks that a refused name does not shift the answers
    // after it.
    EXPECT_EQ(fonts_present(asked), want);
}

}  // namespace
