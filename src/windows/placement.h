// Where a new document window opens: beside its source window, on another
// screen, or at the mouse pointer. Pure rules on facts the shell read; all
// positions and sizes are physical pixels.
#pragma once

#include <optional>
#include <span>

namespace windows {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
    Rect geometry;
    Rect workarea;
    double scale = 1;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What could be read of a window; each fact is absent when its read failed.
struct WindowFacts {
    std::optional<double> scale;
    std::optional<bool> maximized;
    std::optional<bool> minimized;
    std::optional<bool> visible;
    // The corner of the window's frame, and the window's own size without
    // the frame (with the frame, each move would grow the window by it).
    std::optional<Point> position;
    std::optional<Size> size;
    std::optional<Monitor> monitor;
};

// How to show a new window: position and size, or neither (the window
// manager places it).
struct Placement {
    std::optional<Point> position;
    std::optional<Size> size;
    bool maximize = false;
    friend bool operator==(const Placement&, const Placement&) = default;
};

inline constexpr Size kMinimumSize{600, 400};
inline constexpr Size kFallbackSourceSize{1440, 900};

// The placement of a new window next to `source`. `monitors` in the
// platform's order; `side` opens it beside the source or on another screen,
// else at `pointer` when one is given.
Placement plan_placement(const WindowFacts& source, std::span<const Monitor> monitors,
                         std::optional<Point> pointer, bool side);

}  // namespace windows
