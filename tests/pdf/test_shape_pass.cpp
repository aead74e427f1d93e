/*
 * Checks the pass that finds line, polyline, polygon and bubble annotations carrying the app's
 * custom data and gives them a new appearance, and the entry point that runs it together with the
 * FreeText pass. Fixtures build a small PDF in memory, a pass answers an update or nothing, and
 * the tests append the update to the input and load the result with qpdf. The selection tests
 * decide which annotations are touched, the writing tests look at the objects written, and the
 * entry tests cover pre-checks, logging and a failing pass.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <qpdf/QPDF.hh>

#include "log/log.h"
#include "pdf/appearance_fixtures.h"
#include "pdf/freetext_ap/rebuild.h"
#include "pdf/shape_ap/pass.h"

namespace {

namespace fx = appearance_fixtures;
using namespace pdf::shape_ap;
using fx::custom;
using fx::Storage;

// Left without its closing ">>" so that tests can append keys. A key given again in the appended
// part overrides the one here, because qpdf keeps the last of two equal keys.
const std::string kArrowLine =
    "<< /Type /Annot /Subtype /Line /Rect [40 590 260 610] /L [50 600 250 600] /LE [/None /ClosedArrow]"
    " /BS << /W 2 >> /C [1 0 0]";

std::string line_with(const std::string& extra) {
    return kArrowLine + extra + " >>";
}

// Collects the log lines of one target while it lives. The sink is declared last, so the mutex and
// the list exist before the first line can arrive and outlive the sink on destruction. The lambda
// holds this, so the object must stay where it was made; the mutex already rules out copying and
// moving.
struct Logged {
    std::mutex m;
    std::vector<std::pair<logging::Level, std::string>> lines;
    logging::ScopedSink sink{[this](logging::Level l, std::string_view target, std::string_view msg) {
        std::lock_guard lock(m);
        if (target == "sorrelwick::pdf::shape_ap") lines.emplace_back(l, std::string(msg));
    }};
    bool has(const std::string& prefix) {
        for (const auto& [l, text] : lines)
            if (text.starts_with(prefix)) return true;
        return false;
    }
};

// The update is an incremental section that counts its offsets from the start of the input, so it
// makes sense only directly behind those same bytes.
std::string joined(const std::string& in, const Rebuilt& r) {
    return in + r.update;
}

// Runs the shape pass and answers the new document, failing the test when it
// made no update.
std::string rebuilt(const std::string& in, std::uint32_t expect_count) {
    // Three outcomes are possible: an error, success without an update, and an update. The first
    // two fail the test, and the input is returned so that the caller can go on without a null
    // access.
    auto r = fix_shape_appearances(in);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    if (!r || !*r) {
        ADD_FAILURE() << "no update";
        return in;
    }
    EXPECT_EQ((*r)->count, expect_count);
    return joined(in, **r);
}

// True needs success as well as an empty optional; an error gives false.
bool unchanged(const std::string& in) {
    auto r = fix_shape_appearances(in);
    return r && !*r;
}

// An arrow qualifies with a numeric swArrow, at least one head, and either a scale other than 1 or
// a dashed border. Scale 1 with a solid line is left to the engine's own look. A swMeasure entry
// takes the annotation out of the arrow rules even when its kind is unknown or absent, so "kind
// length" stays untouched despite scale 2.
TEST(ShapeSelection, ArrowLinesNeedAScaleOrADash) {
    struct Case {
        const char* name;
        std::string annot;
        bool rebuilt;
    } cases[] = {
        {"engine's own look", line_with(custom(R"({"swArrow":1})")), false},
        {"scale 2", line_with(custom(R"({"swArrow":2})")), true},
        {"dashed, pattern 3", line_with(custom(R"({"swArrow":1})") + " /BS << /W 2 /S /D >>"), true},
        {"no heads", line_with(custom(R"({"swArrow":2})") + " /LE [/None /None]"), false},
        {"no custom data", line_with(""), false},
        {"scale as text", line_with(custom(R"({"swArrow":"2"})")), false},
        {"kind length", line_with(custom(R"({"swArrow":2,"swMeasure":{"kind":"length"}})")), false},
        {"measure without kind", line_with(custom(R"({"swArrow":2,"swMeasure":{}})")), false},
        {"bubble key in a line", line_with(custom(R"({"swBubble":"cloud"})")), false},
        {"polyline scale 1.5",
         "<< /Type /Annot /Subtype /PolyLine /Rect [0 0 100 100] /Vertices [10 10 50 90 90 10]"
         " /LE [/OpenArrow /OpenArrow]" +
             custom(R"({"swArrow":1.5})") + " >>",
         true},
        {"square",
         "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /LE [/None /ClosedArrow]" +
             custom(R"({"swArrow":2})") + " >>",
         false},
    };
    // The table's flag is the opposite of unchanged(), hence the negation in the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = fx::page_with({c.annot});
        EXPECT_EQ(!unchanged(in), c.rebuilt);
    }
}

// The second /BS replaces the whole first one, including its /W 2. That leaves neither a width nor
// a /D pattern, and both defaults apply.
TEST(ShapeSelection, DashedLineWithoutPatternDrawsThree) {
    const std::string out =
        rebuilt(fx::page_with({line_with(custom(R"({"swArrow":1})") + " /BS << /S /D >>")}), 1);
    QPDF q;
    fx::load(q, out);
    const std::string content = fx::appearance_of(fx::annots_of(q)[0]);
    EXPECT_NE(content.find("[3] 0 d\n"), std::string::npos) << content;
    // No width given: 1.
    EXPECT_NE(content.find("1 0 0 RG\n1 w\n"), std::string::npos);
}

TEST(ShapeWriting, ArrowAppearanceReplacesEveryStateAndMovesTheRect) {
    const std::string in = fx::page_with(
        {line_with(custom(R"({"swArrow":3})") + " /CA 0.5 /AP << /N 9 0 R /D 9 0 R /R 9 0 R >>"),
         "<< /Length 0 >>\nstream\n\nendstream"});
    const std::string out = rebuilt(in, 1);
    // The old bytes must stay as they are at the front: an incremental update only adds to them.
    ASSERT_TRUE(out.starts_with(in));
    QPDF q;
    fx::load(q, out);
    QPDFObjectHandle annot = fx::annots_of(q)[0];
    QPDFObjectHandle ap = annot.getKey("/AP");
    // The old /D and /R would otherwise still show the former look when the annotation is pressed
    // or hovered over.
    EXPECT_EQ(ap.getKeys(), (std::set<std::string>{"/N"}));
    QPDFObjectHandle n = ap.getKey("/N");
    QPDFObjectHandle d = n.getDict();
    EXPECT_EQ(d.getKey("/Type").getName(), "/XObject");
    EXPECT_EQ(d.getKey("/Subtype").getName(), "/Form");
    // This mark is how a later run recognises its own work and leaves it alone.
    EXPECT_TRUE(d.getKey("/SWAP").getBoolValue());
    EXPECT_EQ(d.getKey("/Matrix").unparse(), "[ 1 0 0 1 0 0 ]");
    EXPECT_FALSE(d.hasKey("/Filter"));
    // A viewer scales the form's box to fit /Rect. With both equal and an identity matrix nothing
    // is scaled or moved, so the content can use page coordinates directly, as in "50 600 m".
    EXPECT_EQ(d.getKey("/BBox").unparse(), annot.getKey("/Rect").unparse());
    for (auto v : d.getKey("/BBox").aitems()) EXPECT_TRUE(v.isReal());
    QPDFObjectHandle gs = d.getKey("/Resources").getKey("/ExtGState").getKey("/SWGS");
    // /CA covers strokes and /ca covers fills; a closed head uses both, so both carry the
    // annotation's opacity.
    EXPECT_EQ(gs.getKey("/CA").getNumericValue(), 0.5);
    EXPECT_EQ(gs.getKey("/ca").getNumericValue(), 0.5);
    EXPECT_FALSE(d.getKey("/Resources").hasKey("/Font"));
    EXPECT_FALSE(annot.hasKey("/RD"));
    const std::string content = fx::stream_text(n);
    // There is no /IC, so the head's fill repeats the red of /C. The width 2 comes from /BS.
    EXPECT_TRUE(
        content.starts_with("q\n/SWGS gs\n1 0 0 RG\n2 w\n1 0 0 rg\n0 J 0 j\n50 600 m\n250 600 l\nS\n"))
        << content;
}

// Setting /ca in a graphics state replaces the earlier value and does not multiply it. The area
// state must therefore already contain the product: 0.15 x 0.5 = 0.075 at half opacity, and plain
// 0.15 when opaque, where /SWGS is not needed.
TEST(ShapeWriting, OpacityStatesForAreas) {
    const std::string area =
        "<< /Type /Annot /Subtype /Polygon /Rect [0 0 300 300]"
        " /Vertices [50 100 250 100 250 300 50 300] /IC [0 0 1]";
    struct Case {
        const char* name;
        std::string extra;
        bool swgs;
        double swfa;
    } cases[] = {{"opaque", "", false, 0.15}, {"half", " /CA 0.5", true, 0.075}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out =
            rebuilt(fx::page_with({area + c.extra + custom(R"({"swMeasure":{"kind":"area"}})") + " >>"}), 1);
        QPDF q;
        fx::load(q, out);
        QPDFObjectHandle states = fx::annots_of(q)[0]
                                      .getKey("/AP")
                                      .getKey("/N")
                                      .getDict()
                                      .getKey("/Resources")
                                      .getKey("/ExtGState");
        EXPECT_EQ(states.hasKey("/SWGS"), c.swgs);
        QPDFObjectHandle fa = states.getKey("/SWFA");
        EXPECT_EQ(fa.getKey("/Type").getName(), "/ExtGState");
        EXPECT_NEAR(std::stod(fa.getKey("/ca").getRealValue()), c.swfa, 1e-7);
        // The area state is used for a fill alone, so it has no stroke opacity.
        EXPECT_FALSE(fa.hasKey("/CA"));
    }
}

// The geometry comes from /L, not from the tiny /Rect. Without a label text and at full opacity
// the form needs neither a font nor a graphics state, so its resources are an empty dictionary.
TEST(ShapeWriting, DistanceWithOnlyAKindUsesDefaults) {
    const std::string out =
        rebuilt(fx::page_with({"<< /Type /Annot /Subtype /Line /Rect [0 0 1 1] /L [10 10 110 10]" +
                               custom(R"({"swMeasure":{"kind":"distance"}})") + " >>"}),
                1);
    QPDF q;
    fx::load(q, out);
    QPDFObjectHandle n = fx::annots_of(q)[0].getKey("/AP").getKey("/N");
    const std::string content = fx::stream_text(n);
    // Blue, width 1, the tick 0.6 x 10 either side.
    EXPECT_TRUE(content.starts_with("q\n0.08 0.4 0.75 RG\n1 w\n0 J 0 j\n")) << content;
    EXPECT_NE(content.find("10 4 m\n10 16 l\nS\n"), std::string::npos) << content;
    EXPECT_FALSE(n.getDict().getKey("/Resources").hasKey("/Font"));
    EXPECT_EQ(n.getDict().getKey("/Resources").unparse(), "<< >>");
}

// Also left open for more keys. The body is 220 wide and 140 high.
const std::string kBubble = "<< /Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [330 520 550 660]";

// The shape name must match in case, and swFont alone does not make an annotation a bubble. The
// short /Rect comes after the good one and overrides it, which leaves no usable body.
TEST(ShapeSelection, BubbleReadingRules) {
    struct Case {
        const char* name;
        std::string extra;
        bool rebuilt;
    } cases[] = {
        {"cloud", custom(R"({"swBubble":"cloud"})"), true},
        {"letter case", custom(R"({"swBubble":"Cloud"})"), false},
        {"no custom data", "", false},
        {"three-number rect", custom(R"({"swBubble":"rect"})") + " /Rect [1 2 3]", false},
        {"font only", custom(R"({"swFont":null})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!unchanged(fx::page_with({kBubble + c.extra + " /Contents (x) >>"})), c.rebuilt);
    }
}

// For a bubble /C is the fill, not the border. The new /Rect has to grow to take in the tail, so
// /RD records how far the body lies inside it on each side; adding the two gives back the original
// 330, 520, 550, 660.
TEST(ShapeWriting, BubbleWithoutClOrDaKeepsItsBodyInPlace) {
    const std::string out = rebuilt(
        fx::page_with({kBubble + custom(R"({"swBubble":"rect"})") + " /Contents (hi) /C [1 1 0.8] >>"}), 1);
    QPDF q;
    fx::load(q, out);
    QPDFObjectHandle annot = fx::annots_of(q)[0];
    QPDFObjectHandle n = annot.getKey("/AP").getKey("/N");
    const std::string content = fx::stream_text(n);
    // Black border and text, size 12, the default gothic font.
    EXPECT_TRUE(content.starts_with("q\n0 0 0 RG\n1 w\n1 j\n1 1 0.8 rg\n330 660 m\n")) << content;
    EXPECT_NE(content.find("BT /SWJP 12 Tf 0 0 0 rg\n"), std::string::npos);
    // The tip is 20 below the bottom-left corner: the tail goes to (330, 500).
    EXPECT_NE(content.find("330 500 l\n"), std::string::npos) << content;
    std::vector<double> rect, rd;
    // getRealValue wants a real object, so this reading relies on the numbers being written with a
    // decimal point.
    for (auto v : annot.getKey("/Rect").aitems()) rect.push_back(std::stod(v.getRealValue()));
    for (auto v : annot.getKey("/RD").aitems()) rd.push_back(std::stod(v.getRealValue()));
    ASSERT_EQ(rect.size(), 4u);
    ASSERT_EQ(rd.size(), 4u);
    EXPECT_NEAR(rect[0] + rd[0], 330, 1e-9);
    EXPECT_NEAR(rect[1] + rd[1], 520, 1e-9);
    EXPECT_NEAR(rect[2] - rd[2], 550, 1e-9);
    EXPECT_NEAR(rect[3] - rd[3], 660, 1e-9);
    // The tail's tip at y 500 lies below the old bottom edge of 520, and the border needs some
    // room beyond it.
    EXPECT_LT(rect[1], 500);
    EXPECT_EQ(n.getDict().getKey("/Resources").getKey("/Font").getKey("/SWJP").getKey("/BaseFont").getName(),
              "/KozGoPr6N-Regular");
}

// Each font is written once per document and then referred to by later forms, so four annotations
// need only two fonts. The exact numbers also pin the order: a font gets its number just before
// the first form that uses it.
TEST(ShapeWriting, FontsAreSharedAndAddedBeforeTheirForm) {
    const std::string bubble =
        kBubble + custom(R"({"swBubble":"oval","swFont":"meiryo"})") + " /Contents (a) >>";
    const std::string label = "<< /Type /Annot /Subtype /Line /Rect [0 0 1 1] /L [10 10 110 10]" +
                              custom(R"({"swMeasure":{"kind":"distance","text":"1 m","w":20,"h":14}})") +
                              " >>";
    const std::string in = fx::page_with({bubble, label, bubble, label});
    const std::string out = rebuilt(in, 4);
    QPDF q;
    fx::load(q, out);
    auto annots = fx::annots_of(q);
    auto font_of = [&](int i, const char* name) {
        return annots[i]
            .getKey("/AP")
            .getKey("/N")
            .getDict()
            .getKey("/Resources")
            .getKey("/Font")
            .getKey(name);
    };
    // Objects 4-7 are the annotations: font 8, form 9, font 10, form 11, 12, 13.
    EXPECT_EQ(font_of(0, "/SWJY").getObjGen(), QPDFObjGen(8, 0));
    EXPECT_EQ(annots[0].getKey("/AP").getKey("/N").getObjGen(), QPDFObjGen(9, 0));
    EXPECT_EQ(font_of(1, "/SWJSG").getObjGen(), QPDFObjGen(10, 0));
    EXPECT_EQ(font_of(2, "/SWJY").getObjGen(), QPDFObjGen(8, 0));
    EXPECT_EQ(font_of(3, "/SWJSG").getObjGen(), QPDFObjGen(10, 0));
    EXPECT_EQ(annots[3].getKey("/AP").getKey("/N").getObjGen(), QPDFObjGen(13, 0));
    EXPECT_EQ(font_of(1, "/SWJSG").getKey("/BaseFont").getName(), "/MS-Gothic");
}

// Direct annotations have no object of their own, so the object around them must be rewritten: the
// page, 3, or the array, 4. Both arrows have to go into one copy, since a second copy made from
// the received object would lose the first arrow's appearance.
TEST(ShapeWriting, DirectAnnotationsShareOneCopyOfTheirHolder) {
    const std::string a = line_with(custom(R"({"swArrow":2})"));
    for (Storage storage : {Storage::Direct, Storage::ReferencedArray}) {
        SCOPED_TRACE(static_cast<int>(storage));
        const std::string in =
            fx::page_with({a, "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>", a}, storage);
        const std::string out = rebuilt(in, 2);
        // Starts one byte early so that a newline ending the input can serve as the one searched
        // for in front of the object number.
        const std::string update = out.substr(in.size() - 1);
        const std::string holder = storage == Storage::Direct ? "\n3 0 obj" : "\n4 0 obj";
        std::size_t copies = 0;
        for (auto at = update.find(holder); at != std::string::npos; at = update.find(holder, at + 1))
            ++copies;
        EXPECT_EQ(copies, 1u);
        QPDF q;
        fx::load(q, out);
        auto annots = fx::annots_of(q);
        ASSERT_EQ(annots.size(), 3u);
        EXPECT_TRUE(annots[0].getKey("/AP").getKey("/N").getDict().hasKey("/SWAP"));
        // The square sits between the two arrows and must come through the rewrite without an
        // appearance.
        EXPECT_FALSE(annots[1].hasKey("/AP"));
        EXPECT_TRUE(annots[2].getKey("/AP").getKey("/N").getDict().hasKey("/SWAP"));
    }
}

// Both cases are a success without an update, not an error. The second feeds the pass its own
// output, which shows that running it again adds nothing.
TEST(ShapeSelection, EncryptedOrMarkedComesBackUnchanged) {
    const std::string a = line_with(custom(R"({"swArrow":2})"));
    EXPECT_TRUE(unchanged(fx::page_with({a}, Storage::Indirect, " /Encrypt << /Filter /Standard >>")));
    const std::string once = rebuilt(fx::page_with({a}), 1);
    EXPECT_TRUE(unchanged(once));
}

// The bytes name swArrow, so a search for that name cannot dismiss them and the parser has to
// report the failure.
TEST(ShapeSelection, UnreadableBytesAreAParseError) {
    auto r = fix_shape_appearances("not a pdf at all swArrow");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("PDFの解析に失敗しました: "), std::string::npos);
}

TEST(PreCheck, FindsTheNamesAsAsciiOrUtf16) {
    EXPECT_TRUE(mentions_shape_data("..swMeasure.."));
    // The explicit length of 16, two bytes for each of 8 letters, is needed because the string
    // starts with a zero byte and would otherwise come out empty.
    EXPECT_TRUE(mentions_shape_data(std::string("\0s\0w\0B\0u\0b\0b\0l\0e", 16)));
    // Case matters and a shortened name is no match.
    EXPECT_FALSE(mentions_shape_data("swarrow swBubbl"));
}

// A single update carries the work of both passes. Its count covers the FreeText annotation alone;
// the arrow shows up in the log line.
TEST(RebuildEntry, BothPassesAndTheirLog) {
    Logged log;
    const std::string in =
        fx::page_with({"<< /Type /Annot /Subtype /FreeText /Rect [50 700 300 750] /DA (/Helv 20 Tf 0 g)"
                       " /Contents <FEFF30533093306B3061306F> >>",
                       line_with(custom(R"({"swArrow":3})"))});
    auto r = rebuild_appearances(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 1u);
    EXPECT_TRUE(log.has("rebuilt 1 line/bubble appearance(s)"));
    const std::string out = in + r->update;
    QPDF q;
    fx::load(q, out);
    auto annots = fx::annots_of(q);
    // The mark belongs to the shape pass, so the FreeText form must not have it.
    EXPECT_FALSE(annots[0].getKey("/AP").getKey("/N").getDict().hasKey("/SWAP"));
    EXPECT_TRUE(annots[1].getKey("/AP").getKey("/N").getDict().hasKey("/SWAP"));
    // The second run has to find nothing to do in either pass, or documents would grow each time
    // they are handled.
    EXPECT_FALSE(rebuild_appearances(out));
}

// A count of 0 can still come with an update, so callers must look at the optional and not at the
// number.
TEST(RebuildEntry, ShapesOnlyReportNoFreeTexts) {
    const std::string in = fx::page_with({line_with(custom(R"({"swArrow":3})"))});
    auto r = rebuild_appearances(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 0u);
}

// The check works on raw bytes and may answer yes too often, but a wrong no would skip a FreeText.
// Names can be hidden by a # escape, as in Free#54ext where #54 is T, or inside an object stream,
// so these answer yes. A # in a plain string does not.
TEST(RebuildEntry, TheFreeTextPreCheckMissesNoFreeText) {
    const std::pair<std::string, bool> cases[] = {
        {fx::page_with({}), false},
        {fx::page_with({line_with(custom(R"({"swArrow":3})"))}), false},
        {fx::page_with({"<< /Type /Annot /Subtype /FreeText /Rect [0 0 9 9] /Contents (a) >>"}), true},
        {fx::page_with({"<< /Type /Annot /Subtype /Free#54ext /Rect [0 0 9 9] /Contents (a) >>"}), true},
        {"1 0 obj << /Type /ObjStm /N 1 /First 4 >> stream", true},
        {"<< /Type /Obj#53tm >>", true},
        {"(a # in a string) << /Type /Annot /Subtype /Square >>", false},
    };
    for (const auto& [bytes, may] : cases) EXPECT_EQ(pdf::shape_ap::may_hold_free_text(bytes), may) << bytes;
}

TEST(RebuildEntry, FailuresAreLoggedAndTheInputKept) {
    {
        Logged log;
        // The bytes contain /FreeText, so the FreeText pass tries to parse them and logs its
        // failure.
        EXPECT_FALSE(rebuild_appearances("garbage naming a /FreeText"));
        EXPECT_TRUE(
            log.has("FreeText appearance fix skipped: PDFを処理できません：PDFの解析に失敗しました: "));
        // The pre-check missed: the shape pass never opened the bytes.
        EXPECT_FALSE(log.has("shape appearance fix skipped"));
    }
    {
        // Neither pre-check found anything: the bytes are never parsed.
        Logged log;
        // Returns nothing just as above, so the absent log line is what tells the two cases apart.
        EXPECT_FALSE(rebuild_appearances("garbage without names"));
        EXPECT_FALSE(
            log.has("FreeText appearance fix skipped: PDFを処理できません：PDFの解析に失敗しました: "));
    }
    {
        // A table entry that points 3 bytes off: qpdf rebuilds the table.
        Logged log;
        std::string in =
            fx::page_with({line_with(custom(R"({"swArrow":3})")),
                           "<< /Type /Annot /Subtype /FreeText /Rect [0 0 99 99] /Contents <FEFF3042> >>"});
        in = update_fixtures::entry_off_by_3(in);
        EXPECT_FALSE(rebuild_appearances(in));
        EXPECT_TRUE(
            log.has("FreeText appearance fix skipped: PDFを処理できません：PDFの解析に失敗しました: "
                    "damaged cross-reference data: "));
        EXPECT_TRUE(
            log.has("shape appearance fix skipped: PDFを処理できません：PDFの解析に失敗しました: "
                    "damaged cross-reference data: "));
    }
}

// A FreeText pass that fails once it changed the document, or before: the
// shape pass still runs, on the document as received, and the update holds
// nothing of the failed pass.
Result<std::optional<std::uint32_t>> fails_after_changes(pdf::incremental::Doc& doc) {
    // Runs the real pass first, so that the document truly holds new objects by the time the error
    // is returned.
    auto applied = pdf::freetext_ap::apply_freetext_pass(doc);
    EXPECT_TRUE(applied && *applied && **applied == 1u);
    // Without added objects the later checks on the update would prove nothing.
    EXPECT_FALSE(doc.added().empty());
    return AppError::pdf("stopped after its changes");
}

// The plain case: the document has not been touched when the error comes back.
Result<std::optional<std::uint32_t>> fails_at_once(pdf::incremental::Doc&) {
    return AppError::pdf("stopped at once");
}

TEST(RebuildEntry, AFailedFreeTextPassLeavesTheShapePassTheReceivedDocument) {
    const std::string in =
        fx::page_with({"<< /Type /Annot /Subtype /FreeText /Rect [50 700 300 750] /DA (/Helv 20 Tf 0 g)"
                       " /Contents <FEFF30533093306B3061306F> >>",
                       line_with(custom(R"({"swArrow":3})"))});
    QPDF original;
    fx::load(original, in);
    // New objects are numbered after the existing ones, so this marks where the update's own
    // objects begin.
    const int objects_before = static_cast<int>(original.getObjectCount());
    for (auto [name, pass] :
         {std::pair{"after its changes", &fails_after_changes}, std::pair{"at once", &fails_at_once}}) {
        SCOPED_TRACE(name);
        Logged log;
        // The second argument stands in for the FreeText pass; the shape pass remains the real
        // one.
        auto r = rebuild_appearances(in, pass);
        ASSERT_TRUE(r);
        // The failed pass counts for nothing, though the update exists because of the arrow.
        EXPECT_EQ(r->count, 0u);
        EXPECT_TRUE(log.has(std::string("FreeText appearance fix skipped: ")));
        EXPECT_TRUE(log.has("rebuilt 1 line/bubble appearance(s)"));
        const std::string out = in + r->update;
        QPDF q;
        fx::load(q, out);
        auto annots = fx::annots_of(q);
        ASSERT_EQ(annots.size(), 2u);
        // In the first case the pass had already given this annotation an appearance, so its
        // absence shows that the changes were dropped.
        EXPECT_FALSE(annots[0].hasKey("/AP"));
        EXPECT_TRUE(annots[1].getKey("/AP").getKey("/N").getDict().hasKey("/SWAP"));
        // Only the shape's own objects are new: its form, no FreeText font.
        for (int n = objects_before + 1; n <= static_cast<int>(q.getObjectCount()); ++n) {
            QPDFObjectHandle o = q.getObject(n, 0);
            // Streams are not dictionaries to qpdf, so the arrow's form is passed over and just
            // plain dictionaries are tested for being a font.
            if (o.isDictionary()) {
                EXPECT_NE(o.getKey("/Type").unparse(), "/Font") << n;
            }
        }
        // The FreeText annotation must not be written again, not even with its old content.
        EXPECT_EQ(r->update.find("/FreeText"), std::string::npos);
    }
}

}  // namespace
