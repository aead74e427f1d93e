/*
 * Checks plan_placement as a plain calculation, with no windows involved. Each case supplies the
 * source window's facts, the monitors, an optional pointer and the side flag, and compares the
 * whole Placement: position, size and whether to maximise. Facts may be missing, and the expected
 * results show which gaps have a default and which leave the window unplaced.
 */
#include <gtest/gtest.h>

#include <vector>

#include "windows/placement.h"

using windows::Monitor;
using windows::Placement;
using windows::Point;
using windows::Rect;
using windows::Size;
using windows::WindowFacts;

namespace {

// The second rectangle is the work area; a panel takes its height off the top. With panel 40 a
// 1920x1080 screen has a work area of 1920x1040 starting at y 40.
Monitor screen(int x, int y, int w, int h, double scale = 1, int panel = 0) {
    return Monitor{Rect{x, y, w, h}, Rect{x, y + panel, w, h - panel}, scale};
}

// The window's scale is separate from that of the monitor it is on, so a case can make them
// differ. Every fact is filled in, and a test resets what should count as unread.
WindowFacts source(int x, int y, int w, int h, const Monitor& on, double scale = 1, bool maximized = false) {
    WindowFacts f;
    f.scale = scale;
    f.maximized = maximized;
    f.position = Point{static_cast<double>(x), static_cast<double>(y)};
    f.size = Size{w, h};
    f.monitor = on;
    return f;
}

Placement at(int x, int y, int w, int h, bool maximize = false) {
    // The casts are needed because braces do not allow an int variable to narrow into the double
    // coordinates.
    return Placement{Point{static_cast<double>(x), static_cast<double>(y)}, Size{w, h}, maximize};
}

}  // namespace

TEST(WindowPlacement, Table) {
    const Monitor left = screen(0, 0, 1920, 1080);
    const Monitor right = screen(1920, 0, 1920, 1080);
    const Monitor hidpi = screen(0, 0, 3840, 2160, 2);
    const Monitor paneled = screen(0, 0, 1920, 1080, 1, 40);
    // Smaller than the 600x400 minimum window in both directions.
    const Monitor tiny = screen(0, 0, 500, 300);
    WindowFacts unread;  // nothing could be read
    WindowFacts no_monitor = source(100, 100, 1200, 800, left);
    // Position and size stay readable, so these cases show that a missing monitor alone is enough
    // to leave the window unplaced.
    no_monitor.monitor.reset();

    struct Case {
        const char* name;
        WindowFacts src;
        std::vector<Monitor> monitors;
        std::optional<Point> pointer;
        // With false the pointer decides; without a pointer the result is the same as beside the
        // source.
        bool side;
        // At the pointer the offset is 160 left and 16 up, times the scale, then the window is
        // kept in the work area. At scale 2, x is 1000 - 320 = 680, and y 968 is cut to 2160 -
        // 1800 = 360. For the pointer at x 1920, 1760 is raised to the right screen's edge, 1920.
        Placement want;
    };
    // Beside means 40 px times the monitor's scale from the source: 100 becomes 140, and at scale
    // 2, 0 becomes 80. The size is multiplied by monitor scale over window scale, 1200 * 2 / 1 =
    // 2400. A maximised source gives 80% by 85% of the work area, 1536x884, offset from the work
    // area's corner. On another screen the offset starts at that screen's corner, 1920 + 40 =
    // 1960.
    const std::vector<Case> cases = {
        {"one screen, beside",
         source(100, 100, 1200, 800, left),
         {left},
         std::nullopt,
         true,
         at(140, 140, 1200, 800)},
        {"one screen at scale 2",
         source(0, 0, 2880, 1800, hidpi, 2),
         {hidpi},
         std::nullopt,
         true,
         at(80, 80, 2880, 1800)},
        {"scale ratio converts the size",
         source(0, 0, 1200, 800, hidpi, 1),
         {hidpi},
         std::nullopt,
         true,
         at(80, 80, 2400, 1600)},
        {"maximised source: restore size from the work area",
         source(0, 0, 1920, 1040, paneled, 1, true),
         {paneled},
         std::nullopt,
         true,
         at(40, 80, 1536, 884)},
        {"kept inside the work area",
         source(1500, 700, 1200, 800, left),
         {left},
         std::nullopt,
         true,
         at(720, 280, 1200, 800)},
        {"other screen: maximised there",
         source(100, 100, 1200, 800, left),
         {left, right},
         std::nullopt,
         true,
         at(1960, 40, 1200, 800, true)},
        {"other screen: the first that differs",
         source(2000, 100, 1200, 800, right),
         {left, right},
         std::nullopt,
         true,
         at(40, 40, 1200, 800, true)},
        {"cursor near the right edge",
         source(100, 100, 1200, 800, left),
         {left, right},
         Point{3800, 1000},
         false,
         at(2640, 280, 1200, 800)},
        {"cursor offset scales",
         source(0, 0, 2880, 1800, hidpi, 2),
         {hidpi},
         Point{1000, 1000},
         false,
         at(680, 360, 2880, 1800)},
        {"left + width belongs to the next screen",
         source(100, 100, 1200, 800, left),
         {left, right},
         Point{1920, 500},
         false,
         at(1920, 280, 1200, 800)},
        {"pointer on no monitor: the source's",
         source(100, 100, 1200, 800, left),
         {left},
         Point{5000, 5000},
         false,
         at(720, 280, 1200, 800)},
        {"cursor without a pointer places beside",
         source(100, 100, 1200, 800, left),
         {left},
         std::nullopt,
         false,
         at(140, 140, 1200, 800)},
        {"tiny work area still gets the minimum",
         source(0, 0, 1200, 800, tiny),
         {tiny},
         std::nullopt,
         true,
         at(0, 0, 600, 400)},
        {"no current monitor: unplaced", no_monitor, {left}, std::nullopt, true, Placement{}},
        {"pointer nowhere and no monitor: unplaced",
         no_monitor,
         {left},
         Point{5000, 5000},
         false,
         Placement{}},
        {"nothing read: unplaced", unread, {left}, std::nullopt, true, Placement{}},
    };
    for (const Case& c : cases) {
        const Placement got = windows::plan_placement(c.src, c.monitors, c.pointer, c.side);
        // A mismatch does not stop the loop, so one run reports every failing case by name.
        EXPECT_EQ(got, c.want) << c.name << ": got "
                               << (got.position ? std::to_string(got.position->x) + "," +
                                                      std::to_string(got.position->y)
                                                : "no position")
                               << (got.size ? " " + std::to_string(got.size->width) + "x" +
                                                  std::to_string(got.size->height)
                                            : "")
                               << (got.maximize ? " maximised" : "");
    }
}

TEST(WindowPlacement, FallbacksForUnreadFacts) {
    // Only the monitor was read: scale 1, not maximised, 1440x900 at (0,0).
    WindowFacts f;
    f.monitor = screen(0, 0, 1920, 1080);
    // The monitor is the one fact without a default; everything else about the source can be
    // missing and the window is still placed.
    EXPECT_EQ(windows::plan_placement(f, std::vector<Monitor>{*f.monitor}, std::nullopt, true),
              at(40, 40, 1440, 900));
}
