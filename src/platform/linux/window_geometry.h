// Window, monitor and pointer facts in physical pixels, and placing a window
// by them. GDK works in logical pixels; the integer scale factor converts,
// here and nowhere else. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "windows/placement.h"

namespace platform::geometry {

std::optional<windows::Point> pointer(GdkDisplay* display);
// In the platform's order.
std::vector<windows::Monitor> monitors(GdkDisplay* display);
windows::WindowFacts facts(GtkWindow* window);

// Moves, resizes and maximises as `placement` says (the computed size is
// then the restore size), shows the window and gives it the focus.
void show(GtkWindow* window, const windows::Placement& placement);
// Un-minimises the window and asks for the focus with a fresh server time,
// so the window manager sees a new request.
void present(GtkWindow* window);

}  // namespace platform::geometry
