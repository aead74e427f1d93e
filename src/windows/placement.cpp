/*
 * Works out where a new window goes, how large it is and whether it is maximised. plan_placement
 * picks a monitor and a raw corner, converts the source's size to that monitor's scale, and last
 * pulls the corner back so that the window fits the work area. When no monitor can be chosen it
 * returns an empty placement.
 */
#include "windows/placement.h"

#include <algorithm>
#include <cmath>

namespace windows {
namespace {

constexpr double kCursorLeft = 160;
constexpr double kCursorUp = 16;
constexpr double kSideOffset = 40;
constexpr double kRestoreWidth = 0.8;
constexpr double kRestoreHeight = 0.85;

int trunc_int(double v) {
    return static_cast<int>(std::trunc(v));
}

// Keeps [start, start + extent) inside [area, area + area_extent) where it
// fits, else at the area's start.
double clamp_into(double start, int extent, int area, int area_extent) {
    // With an area of 0 to 1920 and an extent of 600, a start of 1800 becomes 1320. An extent of
    // 2000 can't fit, so the start becomes 0.
    if (start < area) return area;
    return std::min(start, static_cast<double>(std::max(area, area + area_extent - extent)));
}

}  // namespace

Placement plan_placement(const WindowFacts& source, std::span<const Monitor> monitors,
                         std::optional<Point> pointer, bool side) {
    const double s = source.scale.value_or(1.0);
    const bool maximized = source.maximized.value_or(false);
    const Size outer = source.size.value_or(kFallbackSourceSize);
    const Point corner = source.position.value_or(Point{});
    const std::optional<Monitor>& current = source.monitor;

    const Monitor* chosen = nullptr;
    double x0 = 0;
    double y0 = 0;
    bool maximize = false;
    if (!side && pointer) {
        // Rectangles are half-open, so a pointer on the edge shared by two adjoining monitors
        // belongs to just one. A pointer outside them all falls back to the source's monitor.
        for (const Monitor& m : monitors) {
            if (m.geometry.contains(*pointer)) {
                chosen = &m;
                break;
            }
        }
        if (!chosen && current) chosen = &*current;
        if (!chosen) return {};
        const double k = chosen->scale;
        // At scale 1.5 the corner lands 240 pixels left of the pointer and 24 above it.
        x0 = trunc_int(pointer->x) - trunc_int(kCursorLeft * k);
        y0 = trunc_int(pointer->y) - trunc_int(kCursorUp * k);
    } else {
        if (!current) return {};
        for (const Monitor& m : monitors) {
            // Monitors are told apart by their origin alone, so one mirroring the source's at the
            // same origin doesn't count as another screen.
            if (m.geometry.x != current->geometry.x || m.geometry.y != current->geometry.y) {
                chosen = &m;
                break;
            }
        }
        if (chosen) {
            x0 = chosen->workarea.x + kSideOffset;
            y0 = chosen->workarea.y + kSideOffset;
            maximize = true;
        } else {
            chosen = &*current;
            const int d = trunc_int(kSideOffset * chosen->scale);
            x0 = (maximized ? chosen->workarea.x : corner.x) + d;
            y0 = (maximized ? chosen->workarea.y : corner.y) + d;
        }
    }

    const Rect& area = chosen->workarea;
    const double k = chosen->scale;
    // A 1440-pixel width at scale 1 becomes 2880 on a monitor of scale 2, before the cap below. A
    // maximised source takes its share of the work area instead: 1920 gives 1536.
    const double w0 = maximized ? kRestoreWidth * area.width : outer.width * k / s;
    const double h0 = maximized ? kRestoreHeight * area.height : outer.height * k / s;
    // A work area smaller than the minimum still gets the minimum.
    const Size size{std::max(kMinimumSize.width, std::min(area.width, trunc_int(w0))),
                    std::max(kMinimumSize.height, std::min(area.height, trunc_int(h0)))};
    // Uses the final size, so it must follow the limits above. In a 500-pixel-wide area the window
    // keeps its 600 and starts at the left edge.
    const Point at{clamp_into(x0, size.width, area.x, area.width),
                   clamp_into(y0, size.height, area.y, area.height)};
    return Placement{at, size, maximize};
}

}  // namespace windows
