/*
 * Checks the PDF operators, box and label font that build() produces for arrows, measurements and
 * speech bubbles. Small helpers make a Target with plain defaults, a test changes the part it
 * studies, and build() turns the result into a Built. Input points use a drawing frame with y
 * pointing down, while content and bbox use page coordinates with y up, so an input y of 70 is
 * expected as -70. The comparison is on text, so a new number format or operator order breaks
 * these tests even where the picture stays the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "pdf/shape_ap/build.h"

namespace {

using namespace pdf::shape_ap;

// Overlapping hits count too, since each search restarts one character after the last. The match
// is plain text: a search for "s\n" would also hit the end of "gs\n".
std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Arrow takes the scale before the two endings, unlike the parameters here. Fill stays unset, in
// which case closed heads are painted in the stroke colour.
Target arrow_target(std::vector<P> pts, Ending start, Ending end, double scale, double width = 1) {
    Target t;
    t.kind = Arrow{std::move(pts), scale, start, end};
    t.width = width;
    return t;
}

// The stroke is not black, so its use for lines, fills and label text shows up in the expected
// operators. A label appears once a test also sets text, width and height.
Target measure_target(MeasureKind kind, std::vector<P> pts, double width = 1) {
    Measure m;
    m.kind = kind;
    m.points = std::move(pts);
    Target t;
    t.kind = std::move(m);
    t.width = width;
    t.stroke = {0.08f, 0.4f, 0.75f};
    return t;
}

// The body's corner is the origin, so with the default size it covers x 0 to 100 and page y 0 down
// to -40. The tip is given in the same y-down frame.
Target bubble(Bubble shape, P tip, std::string text = "", double w = 100, double h = 40) {
    Callout c;
    c.shape = shape;
    c.x = 0;
    c.y = 0;
    c.width = w;
    c.height = h;
    c.tip = tip;
    c.text = std::move(text);
    Target t;
    t.kind = std::move(c);
    return t;
}

// Gives a reference into the target, so edits reach the next build(). std::get throws if the
// target holds another kind.
Callout& callout(Target& t) {
    return std::get<Callout>(t.kind);
}

// Requires the box, ordered left, bottom, right, top, to hold a circle of radius r round p. With r
// = 0 the point itself is enough.
void expect_inside(const Built& b, P p, double r) {
    // Drawing frame to page: y negated.
    EXPECT_LE(b.bbox[0], p.x - r);
    EXPECT_GE(b.bbox[2], p.x + r);
    EXPECT_LE(b.bbox[1], -p.y - r);
    EXPECT_GE(b.bbox[3], -p.y + r);
}

// The page y of each text line's matrix, in order.
std::vector<double> baselines(const std::string& content) {
    std::vector<double> ys;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        // Rotated labels have another matrix and are skipped; the prefix checked here is the 8
        // characters that substr(8) drops below.
        if (line.rfind("1 0 0 1 ", 0) != 0 || line.find(" Tm ") == std::string::npos) continue;
        std::istringstream words(line.substr(8));
        double x = 0, y = 0;
        words >> x >> y;
        ys.push_back(y);
    }
    return ys;
}

TEST(BuildArrow, FrameAtFullAndHalfOpacity) {
    const std::string head = "100 0 m\n84.412 -9 l\n84.412 9 l\nh\nb\n";
    Target t = arrow_target({{0, 0}, {100, 0}}, Ending::None, Ending::ClosedArrow, 2);
    Built b = build(t);
    EXPECT_EQ(b.content, "q\n0 0 0 RG\n1 w\n0 0 0 rg\n0 J 0 j\n0 0 m\n100 0 l\nS\n" + head + "Q\n");
    const std::array<double, 4> box{-1.5, -10.5, 101.5, 10.5};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.bbox[i], box[i], 1e-9);
    EXPECT_EQ(b.font, std::nullopt);

    // Opacity below 1 adds the /SWGS line and changes nothing else in the stream.
    t.opacity = 0.5f;
    b = build(t);
    EXPECT_EQ(b.content, "q\n/SWGS gs\n0 0 0 RG\n1 w\n0 0 0 rg\n0 J 0 j\n0 0 m\n100 0 l\nS\n" + head + "Q\n");
}

// The dash belongs to the shaft. It must be reset with "[] 0 d" before the head, or the head's two
// short strokes would be broken up as well. The fill colour is set, but an open head is stroked
// with S and never filled.
TEST(BuildArrow, DashedLineWithOnlyAnEndHeadDrawsTheHeadSolid) {
    Target t = arrow_target({{0, -10}, {50, -10}}, Ending::None, Ending::OpenArrow, 1);
    t.dash = std::vector<double>{3};
    t.fill = Rgb{1, 0, 0};
    const std::string c = build(t).content;
    EXPECT_EQ(c,
              "q\n0 0 0 RG\n1 w\n1 0 0 rg\n0 J 0 j\n[3] 0 d\n0 10 m\n50 10 l\nS\n[] 0 d\n"
              "42.206 5.5 m\n50 10 l\n42.206 14.5 l\nS\nQ\n");
}

// Equal points give no direction, and dividing by their zero distance would put nan in the stream.
// Angle zero is used instead: the base lies at 10 - 7.794 = 2.206, with corners 4.5 above and
// below.
TEST(BuildArrow, CoincidentPointsPointHeadsAlongZero) {
    Target t = arrow_target({{10, -10}, {10, -10}}, Ending::ClosedArrow, Ending::ClosedArrow, 1);
    const Built b = build(t);
    EXPECT_EQ(b.content.find("nan"), std::string::npos);
    // Both heads point along +x from the same tip.
    EXPECT_EQ(count(b.content, "10 10 m\n2.206 5.5 l\n2.206 14.5 l\nh\nb\n"), 2u);
}

// The half width stays 0.35 of the head's length: 5 x 0.35 = 1.75 at width 1 and 8 x 0.35 = 2.8 at
// width 2. The tick does not grow, as it follows the label size.
TEST(BuildMeasure, DistanceHeadsGrowWithTheBorder) {
    struct Case {
        double w;
        std::string head;
    } cases[] = {{1, "0 0 m\n5 1.75 l\n5 -1.75 l\nh\nf\n"}, {2, "0 0 m\n8 2.8 l\n8 -2.8 l\nh\nf\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const Built b = build(measure_target(MeasureKind::Distance, {{0, 0}, {100, 0}}, c.w));
        EXPECT_NE(b.content.find(c.head), std::string::npos) << b.content;
        // The tick across the end: 0.6 x the default label size 10 on each side.
        EXPECT_NE(b.content.find("0 -6 m\n0 6 l\nS\n"), std::string::npos);
        EXPECT_TRUE(b.content.starts_with("q\n0.08 0.4 0.75 RG\n"));
    }
}

// Sweeps of 45 and 90 degrees fit one Bezier curve, 180 needs two. In the acute case the arms are
// 100 and about 141 long, and the shorter one sets the radius.
TEST(BuildMeasure, AngleArcsUseOneSegmentPerQuarter) {
    struct Case {
        const char* name;
        P p2;
        std::size_t curves;
    } cases[] = {{"right", {0, 100}, 1}, {"straight", {-100, 0}, 2}, {"acute", {100, 100}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target t = measure_target(MeasureKind::Angle, {{100, 0}, {0, 0}, c.p2, {500, 500}});
        const Built b = build(t);
        EXPECT_EQ(count(b.content, " c\n"), c.curves);
        // Only three points are measured; the fourth still bounds the box.
        EXPECT_EQ(b.content.find("500 -500 l"), std::string::npos);
        EXPECT_GE(b.bbox[2], 500);
        // r = min(36, 0.3 x 100) = 30
        expect_inside(b, {0, 0}, 30);
    }
}

// Each dot is a filled circle that starts at its rightmost point, so the dot at the origin with
// radius 6 begins at "6 0 m". The box must allow for the radius, not just for the points.
TEST(BuildMeasure, PerimeterDotsLieInsideTheBox) {
    const std::vector<P> pts{{0, 0}, {40, -30}, {80, 0}};
    const Built b = build(measure_target(MeasureKind::Perimeter, pts, 4));
    EXPECT_EQ(count(b.content, "h\nf\n"), 3u);
    EXPECT_NE(b.content.find("6 0 m\n"), std::string::npos);  // radius max(1.2, 1.5 x 4)
    for (const P& p : pts) expect_inside(b, p, 6);
}

// The polygon is drawn twice: filled under /SWFA inside its own q and Q, then stroked after Q, so
// the fill's state cannot leak into the outline.
TEST(BuildMeasure, AreaFillsThroughItsOwnStateAndLabelsInMsGothic) {
    Target t = measure_target(MeasureKind::Area, {{0, 0}, {100, 0}, {100, -100}, {0, -100}});
    auto& m = std::get<Measure>(t.kind);
    m.text = "面積";
    m.font_size = 12;
    m.label = {50, -50};
    m.width = 30;
    m.height = 16;
    const Built b = build(t);
    EXPECT_NE(
        b.content.find("0 J 0 j\nq /SWFA gs 0.08 0.4 0.75 rg\n0 0 m\n100 0 l\n100 100 l\n0 100 l\nh\nf Q\n"
                       "0 0 m\n100 0 l\n100 100 l\n0 100 l\nh\nS\n0.08 0.4 0.75 rg\n"),
        std::string::npos)
        << b.content;
    // The white plate is centred on the label point: 50 ± 15 across and 50 ± 8 up and down. It
    // comes from the label's width and height, not from the text.
    EXPECT_NE(b.content.find("q 1 1 1 rg\n35 58 m\n65 58 l\n65 42 l\n35 42 l\nh\nf Q\n"), std::string::npos);
    // Two full-width characters at size 12 are 24 wide, so the text starts 12 to the left; it
    // drops by 0.36 x 12 = 4.32 to centre vertically. The hex string is the text in UTF-16BE.
    EXPECT_NE(
        b.content.find("BT /SWJSG 12 Tf 0.08 0.4 0.75 rg 1 0 0 1 50 50 Tm -12 -4.32 Td <97627A4D> Tj ET\n"),
        std::string::npos)
        << b.content;
    EXPECT_EQ(b.font, kLabelFont);
}

// One missing item is enough to drop the label, and then no font may be reported either, since the
// caller would embed it for nothing.
TEST(BuildMeasure, LabelNeedsWidthHeightAndText) {
    struct Case {
        const char* name;
        double w, h;
        const char* text;
    } cases[] = {{"width 0", 0, 16, "12 m"}, {"height 0", 40, 0, "12 m"}, {"no text", 40, 16, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target t = measure_target(MeasureKind::Distance, {{0, 0}, {100, 0}});
        auto& m = std::get<Measure>(t.kind);
        m.width = c.w;
        m.height = c.h;
        m.text = c.text;
        const Built b = build(t);
        EXPECT_EQ(b.font, std::nullopt);
        EXPECT_EQ(b.content.find("BT"), std::string::npos);
    }
}

// The matrix 0 -1 1 0 sends the text direction to (0, -1), down the page. Latin letters count half
// the size: 2 x 5 = 10 wide at size 10, so the start is at -5.
TEST(BuildMeasure, RotatedLabelTurnsClockwiseOnThePage) {
    Target t = measure_target(MeasureKind::Distance, {{0, 0}, {100, 0}});
    auto& m = std::get<Measure>(t.kind);
    m.text = "ab";
    m.label = {50, 0};
    m.rotation = 90;
    m.width = 14;
    m.height = 13.8;
    const std::string c = build(t).content;
    EXPECT_NE(c.find("0 -1 1 0 50 0 Tm -5 -3.6 Td <00610062> Tj"), std::string::npos) << c;
}

// The tip lies left of the centre x of 50, so the base shifts left with it, to 28 to 48. The four
// curves are the rounded corners; the tail adds straight lines only.
TEST(BuildCallout, RoundRectTailSitsOnTheSideFacingTheTip) {
    const Built b = build(bubble(Bubble::RoundRect, {20, 70}));
    // Base from c.x - 22 to c.x - 2 on the bottom edge (page y -40).
    EXPECT_NE(b.content.find("48 -40 l\n20 -70 l\n28 -40 l\n"), std::string::npos) << b.content;
    EXPECT_EQ(count(b.content, " c\n"), 4u);
    EXPECT_TRUE(b.content.starts_with("q\n0 0 0 RG\n1 w\n1 j\n8 0 m\n"));
    EXPECT_NE(b.content.find("h\ns\nQ\n"), std::string::npos);
    expect_inside(b, {20, 70}, 0);
}

TEST(BuildCallout, TipInsideTheBodyGivesNoTail) {
    for (Bubble shape : {Bubble::RoundRect, Bubble::Rect, Bubble::Oval, Bubble::Cloud}) {
        SCOPED_TRACE(static_cast<int>(shape));
        // For the two rectangles the tip is 0.5 past the right edge at 100, which still counts as
        // inside. A tail would show as a line to page y -20.
        const P tip = shape == Bubble::RoundRect || shape == Bubble::Rect ? P{100.5, 20} : P{50, 20};
        const Built b = build(bubble(shape, tip));
        EXPECT_EQ(b.content.find(" -20 l\n"), std::string::npos) << b.content;
        EXPECT_EQ(count(b.content, " m\n"), 1u);  // no thought circles
        expect_inside(b, tip, 1.5);
    }
}

TEST(BuildCallout, RectHasNoCurvesAndNoInset) {
    Target t = bubble(Bubble::Rect, {50, 80}, "a");
    callout(t).halign = 0;
    callout(t).valign = 0;
    const Built b = build(t);
    EXPECT_EQ(count(b.content, " c\n"), 0u);
    // pad = w/2 + 2 = 2.5 with no inset; first baseline 2.5 + 0.97 x 12.
    EXPECT_NE(b.content.find("1 0 0 1 2.5 -14.14 Tm <0061> Tj\n"), std::string::npos) << b.content;
}

TEST(BuildCallout, OvalTailUsesFourArcsAndMeetsTheTip) {
    const Built b = build(bubble(Bubble::Oval, {50, 90}));
    EXPECT_EQ(count(b.content, " c\n"), 4u);
    EXPECT_NE(b.content.find("50 -90 l\nh\n"), std::string::npos) << b.content;
}

// A tip 3 from the edge leaves the body alone, which is one subpath. A tip 60 away adds three
// circles, so four subpaths.
TEST(BuildCallout, CloudGetsThoughtCirclesOnlyAwayFromItsEdge) {
    // Body 100 x 60 at (0, 0): centre (50, 30), edge point to the right (100, 30).
    const Built near = build(bubble(Bubble::Cloud, {103, 30}, "", 100, 60));
    EXPECT_EQ(count(near.content, " m\n"), 1u);
    const Built far = build(bubble(Bubble::Cloud, {160, 30}, "", 100, 60));
    EXPECT_EQ(count(far.content, " m\n"), 4u);
    // The last circle touches the tip: R = max(3, 0.08 x 60) = 4.8, radius 1.92.
    EXPECT_NE(far.content.find("160 -30 m\n"), std::string::npos) << far.content;
    expect_inside(far, {160, 30}, 0);
}

// Body and three circles make four "b" operators; with a fill set, no subpath may still end in the
// stroke-only "s".
TEST(BuildCallout, FillPaintsWithFillAndStroke) {
    Target t = bubble(Bubble::Cloud, {160, 30}, "", 100, 60);
    t.fill = Rgb{1, 1, 1};
    const std::string c = build(t).content;
    EXPECT_NE(c.find("1 j\n1 1 1 rg\n"), std::string::npos);
    EXPECT_EQ(count(c, "b\n"), 4u);
    EXPECT_EQ(count(c, "s\n"), 0u);
}

TEST(BuildCallout, BlankTextDrawsTheOutlineOnly) {
    const Built b = build(bubble(Bubble::RoundRect, {20, 70}, "  \n \r\n "));
    EXPECT_EQ(b.font, std::nullopt);
    EXPECT_EQ(b.content.find("BT"), std::string::npos);
}

// Six lines at size 12 do not fit in a height of 40. The last line keeps to the bottom and the
// first ones run out at the top, where page y is above 0, so the clip to the body has to come
// before the text.
TEST(BuildCallout, BottomAlignedOverflowStartsAboveAndIsClipped) {
    Target t = bubble(Bubble::Rect, {50, 80}, "a\nb\nc\nd\ne\nf");
    callout(t).valign = 2;
    callout(t).font = {.mincho = true};
    const Built b = build(t);
    EXPECT_NE(b.content.find("q 0 -40 100 40 re W n\nBT /SWJM 12 Tf 0 0 0 rg\n"), std::string::npos)
        << b.content;
    const std::vector<double> ys = baselines(b.content);
    ASSERT_EQ(ys.size(), 6u);
    EXPECT_GT(ys[0], 0);  // above the body's top edge
    EXPECT_EQ(b.font, (pdf::freetext_ap::FontKind{.mincho = true}));
}

TEST(BuildCallout, AlignmentOutsideTheRangeCentres) {
    Target centred = bubble(Bubble::Oval, {50, 90}, "abc");
    Target seven = centred;
    callout(seven).halign = 7;
    callout(seven).valign = 7;
    EXPECT_EQ(build(seven).content, build(centred).content);
    // Guards against the comparison above passing merely because alignment has no effect.
    Target left = centred;
    callout(left).halign = 0;
    EXPECT_NE(build(left).content, build(centred).content);
}

}  // namespace
