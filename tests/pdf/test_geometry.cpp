/*
 * Checks the geometry used to draw shape annotations: line endings, circles, cloud outlines, and
 * the number and colour text around them. Shapes are built as lists of path commands in a frame
 * whose y axis points down, and path_ops turns them into PDF operators with y negated. Most tests
 * compare that operator text, so they fix the point order and the rounding as well as the shape.
 * The last test covers reading numbers and colours from PDF objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <qpdf/QPDF.hh>

#include "pdf/shape_ap/geometry.h"

namespace {

using namespace pdf::shape_ap;

TEST(Geometry, EndingShapesAtAPointFacingRight) {
    // Width 1, scale 1 (a = 1) at (10, 20), direction 0: local u, v are the
    // frame's x, y; path_ops shows y negated.
    struct Case {
        // Square, Diamond and Butt reach 3 from the point. An arrow head is 9 cos 30° = 7.794 long
        // and 4.5 to each side, so its back lies at 10 - 7.794 = 2.206, and the R forms mirror it
        // to 17.794. Slash runs 4.5 across and 7.794 up or down from the point, which makes it 18
        // long.
        Ending ending;
        const char* ops;
        bool filled;
    } cases[] = {
        {Ending::Square, "7 -17 m\n13 -17 l\n13 -23 l\n7 -23 l\nh\n", true},
        {Ending::Diamond, "10 -17 m\n13 -20 l\n10 -23 l\n7 -20 l\nh\n", true},
        {Ending::OpenArrow, "2.206 -24.5 m\n10 -20 l\n2.206 -15.5 l\n", false},
        {Ending::ClosedArrow, "10 -20 m\n2.206 -24.5 l\n2.206 -15.5 l\nh\n", true},
        {Ending::ROpenArrow, "17.794 -15.5 m\n10 -20 l\n17.794 -24.5 l\n", false},
        {Ending::RClosedArrow, "10 -20 m\n17.794 -15.5 l\n17.794 -24.5 l\nh\n", true},
        {Ending::Butt, "10 -17 m\n10 -23 l\n", false},
        {Ending::Slash, "14.5 -12.206 m\n5.5 -27.794 l\n", false},
    };
    for (const auto& c : cases) {
        auto shape = ending_shape(c.ending, 1, 0, {10, 20}, 1);
        ASSERT_TRUE(shape) << int(c.ending);
        EXPECT_EQ(path_ops(shape->cmds), c.ops) << int(c.ending);
        EXPECT_EQ(shape->filled, c.filled) << int(c.ending);
    }
    // No ending gives an empty result, not an empty path, so callers have to test it before use.
    EXPECT_FALSE(ending_shape(Ending::None, 1, 0, {10, 20}, 1));

    auto circle = ending_shape(Ending::Circle, 1, 0, {10, 20}, 1);
    ASSERT_TRUE(circle);
    EXPECT_TRUE(circle->filled);
    EXPECT_EQ(circle->cmds, circle_path({10, 20}, 2.5));
}

TEST(Geometry, ArrowHeadSizeFollowsWidthTimesScaleAndTurnsWithTheLine) {
    // w 2, k 1.5: a = 3, a head 9a cos 30° long and 9a wide.
    auto head = ending_shape(Ending::OpenArrow, 2, 0, {0, 0}, 1.5);
    ASSERT_TRUE(head);
    auto pts = points_of(head->cmds);
    ASSERT_EQ(pts.size(), 3u);
    // The tip is at the origin and the head lies behind it, so x is negative: 27 cos 30° = 23.383.
    EXPECT_EQ(fmt(-pts[0].x), "23.383");
    EXPECT_EQ(fmt(pts[0].y - pts[2].y), "27");

    // Pointing down the drawing frame (+y), the head opens back towards -y.
    auto down = ending_shape(Ending::OpenArrow, 1, std::numbers::pi / 2, {0, 0}, 1);
    ASSERT_TRUE(down);
    EXPECT_EQ(path_ops(down->cmds), "-4.5 7.794 m\n0 0 l\n4.5 7.794 l\n");
}

// The six commands are one move, four curves and a close. The control points sit 0.5523 of the
// radius along each tangent, here 5.523. A y of 0 prints as plain 0 after the negation.
TEST(Geometry, CircleIsFourQuarterArcs) {
    auto cmds = circle_path({0, 0}, 10);
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(path_ops(cmds),
              "10 0 m\n"
              "10 -5.523 5.523 -10 0 -10 c\n"
              "-5.523 -10 -10 -5.523 -10 0 c\n"
              "-10 5.523 -5.523 10 0 10 c\n"
              "5.523 10 10 5.523 10 0 c\n"
              "h\n");
    EXPECT_EQ(ellipse_arc({0, 0}, 10, 10, 0, 1, 0.5, 0).size(), 0u);
}

// The text is rounded to three decimals, so 4.0004 prints as -4 and -0.0001 as 0. points_of
// returns the unrounded values, includes both control points of a curve, and adds nothing for
// Close.
TEST(Geometry, PathOpsAndPoints) {
    std::vector<Cmd> cmds{MoveTo{{10, -20}}, LineTo{{30, -40}}, Close{}};
    EXPECT_EQ(path_ops(cmds), "10 20 m\n30 40 l\nh\n");
    cmds.insert(cmds.begin() + 2, CurveTo{{1, 2}, {3, 4.0004}, {5, -0.0001}});
    EXPECT_EQ(path_ops(cmds), "10 20 m\n30 40 l\n1 -2 3 -4 5 0 c\nh\n");
    EXPECT_EQ(points_of(cmds), (std::vector<P>{{10, -20}, {30, -40}, {1, 2}, {3, 4.0004}, {5, -0.0001}}));
}

// Matching is case-sensitive and expects the name without its slash. An unknown name is not an
// error but becomes None, which draws no ending.
TEST(Geometry, EndingNamesAreExact) {
    struct Case {
        const char* name;
        Ending ending;
    } cases[] = {
        {"Square", Ending::Square},
        {"Circle", Ending::Circle},
        {"Diamond", Ending::Diamond},
        {"OpenArrow", Ending::OpenArrow},
        {"ClosedArrow", Ending::ClosedArrow},
        {"Butt", Ending::Butt},
        {"ROpenArrow", Ending::ROpenArrow},
        {"RClosedArrow", Ending::RClosedArrow},
        {"Slash", Ending::Slash},
        {"None", Ending::None},
        {"openarrow", Ending::None},
        {"OPENARROW", Ending::None},
        {"Openarrow", Ending::None},
        {"", Ending::None},
        {"/OpenArrow", Ending::None},
    };
    for (const auto& c : cases) EXPECT_EQ(Ending::from_name(c.name), c.ending) << c.name;
}

// The arguments are x, y, width and height. The radii are half the box less b, so 100 by 60 gives
// 41.936 and 21.936. The number of bumps is the perimeter divided by the spacing, rounded down:
// 205.6 / 19.2 gives 10.
TEST(Geometry, CloudBase) {
    auto wide = cloud_base(0, 0, 100, 60);
    EXPECT_DOUBLE_EQ(wide.b, 0.42 * 19.2);
    EXPECT_DOUBLE_EQ(wide.rx, 50 - 8.064);
    EXPECT_DOUBLE_EQ(wide.ry, 30 - 8.064);
    EXPECT_DOUBLE_EQ(wide.cx, 50);
    EXPECT_DOUBLE_EQ(wide.cy, 30);
    ASSERT_EQ(wide.angles.size(), 10u);  // perimeter about 205.6, bumps of 19.2
    EXPECT_EQ(wide.angles[0], 0);
    // Evenly spaced along the length: halfway round is the far end.
    EXPECT_NEAR(wide.angles[5], std::numbers::pi, 1e-9);
    // Spaced by length, not by angle: the flat sides get the wider angles.
    EXPECT_GT(wide.angles[1] - wide.angles[0], 2 * std::numbers::pi / 10);
    for (std::size_t i = 1; i < wide.angles.size(); ++i) EXPECT_GT(wide.angles[i], wide.angles[i - 1]);

    auto small = cloud_base(10, -50, 30, 20);
    // This is 0.42 x 8, so the smaller box uses a spacing of 8 where the wide one used 19.2.
    EXPECT_DOUBLE_EQ(small.b, 3.36);
    EXPECT_DOUBLE_EQ(small.rx, 15 - 3.36);
    EXPECT_DOUBLE_EQ(small.cy, -40);
    EXPECT_EQ(small.angles.size(), 8u);  // floor(58.5 / 8) = 7 is raised to 8

    // A degenerate body and an absurd one stay finite.
    EXPECT_EQ(cloud_base(0, 0, 6.72, 6.72).angles.size(), 8u);
    EXPECT_LE(cloud_base(0, 0, 1e15, 1e15).angles.size(), 100'000u);
}

TEST(Geometry, ColourText) {
    EXPECT_EQ(rgb({1, 0, 0}), "1 0 0");
    // The components are floats, and 0.08f is not exactly 0.08 when widened to double. The text
    // must still come out short.
    EXPECT_EQ(rgb({0.08f, 0.4f, 0.75f}), "0.08 0.4 0.75");
}

// nums follows a reference to the array itself but drops references, names and strings inside it.
// color3 then goes by how many numbers are left: one is grey, three are RGB, and other counts give
// no colour. So [1 /x 0 0] is red, while an array holding just a reference to 7 counts as empty.
TEST(Geometry, NumberListAndColourRules) {
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle seven = q.makeIndirectObject(QPDFObjectHandle::newInteger(7));
    QPDFObjectHandle list = q.makeIndirectObject(QPDFObjectHandle::parse(&q, "[1 0 0]"));
    // Wrapped in an array so that a lone reference parses too.
    auto parse = [&](const std::string& s) {
        return QPDFObjectHandle::parse(&q, "[" + s + "]").getArrayItem(0);
    };
    // Unparsing an indirect object gives its reference, not its value, so these strings can be
    // pasted into the parsed text.
    const std::string seven_ref = seven.unparse(), list_ref = list.unparse();

    EXPECT_EQ(nums(parse("[1 2.5 /x (s) " + seven_ref + " -4]")), (std::vector<double>{1, 2.5, -4}));
    EXPECT_EQ(nums(parse("<< /Rect [1 2] >>").getKey("/Rect")), (std::vector<double>{1, 2}));
    EXPECT_EQ(nums(list), (std::vector<double>{1, 0, 0}));  // the array itself is followed
    EXPECT_TRUE(nums(parse("5")).empty());
    EXPECT_TRUE(nums(parse("99 0 R")).empty());

    struct Case {
        std::string obj;
        std::optional<std::array<float, 3>> colour;
    } cases[] = {
        {"[0.5]", std::array<float, 3>{0.5f, 0.5f, 0.5f}},
        {"[1 0 0]", std::array<float, 3>{1, 0, 0}},
        {"[1 /x 0 0]", std::array<float, 3>{1, 0, 0}},
        {list_ref, std::array<float, 3>{1, 0, 0}},
        {"[1 0]", std::nullopt},
        {"[0 0 0 1]", std::nullopt},
        {"[]", std::nullopt},
        {"[" + seven_ref + "]", std::nullopt},
        {"1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(color3(parse(c.obj)), c.colour) << c.obj;
}

}  // namespace
