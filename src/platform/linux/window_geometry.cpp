/*
 * Translates between GDK's logical pixels and the physical pixels of the windows:: types. Reads
 * multiply by the scale factor, and show divides by it before calling GTK. A window's own monitor
 * and the entries of the monitor list both come from monitor_facts, so they can be compared. show
 * ends in present, which also works alone on a window that is already up.
 */
#include "platform/linux/window_geometry.h"

#include <gdk/gdkx.h>

#include <cmath>

namespace platform::geometry {
namespace {

windows::Rect physical(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

windows::Monitor monitor_facts(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    return {physical(geometry, scale), physical(workarea, scale), static_cast<double>(scale)};
}

// The argument is a double, so the division keeps its fraction and lround takes the nearest
// integer, halves away from zero: 1601 at scale 2 is 800.5 and becomes 801.
int logical(double physical_px, int scale) {
    return static_cast<int>(std::lround(physical_px / scale));
}

}  // namespace

std::optional<windows::Point> pointer(GdkDisplay* display) {
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!device) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    // On X11 every monitor has the one scale of the display.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // With no monitor to ask, scale 1 leaves the coordinates as GDK gave them.
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return windows::Point{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

std::vector<windows::Monitor> monitors(GdkDisplay* display) {
    std::vector<windows::Monitor> out;
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_facts(m));
    }
    return out;
}

windows::WindowFacts facts(GtkWindow* window) {
    windows::WindowFacts f;
    auto* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    f.scale = scale;
    f.maximized = gtk_window_is_maximized(window) != FALSE;
    f.visible = gtk_widget_is_visible(widget) != FALSE;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    f.size = windows::Size{width * scale, height * scale};
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Before the widget is realised it has no GdkWindow; the result then holds scale, size and the
    // maximised and visible flags, while the minimised flag, position and monitor keep their
    // defaults.
    if (!gdk) return f;
    f.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // This is the corner of the frame, window manager decorations included, whereas the size above
    // is without them.
    f.position = windows::Point{static_cast<double>(frame.x) * scale, static_cast<double>(frame.y) * scale};
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk)) {
        f.monitor = monitor_facts(m);
    }
    return f;
}

void show(GtkWindow* window, const windows::Placement& placement) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // Position and size are set before maximising and showing, so the window does not first appear
    // elsewhere; an absent one leaves that choice to GTK and the window manager.
    if (placement.position) {
        gtk_window_move(window, logical(placement.position->x, scale), logical(placement.position->y, scale));
    }
    if (placement.size) {
        gtk_window_resize(window, logical(placement.size->width, scale),
                          logical(placement.size->height, scale));
    }
    if (placement.maximize) gtk_window_maximize(window);
    // Showing realises the window, so present finds a GdkWindow to take the server time from.
    gtk_widget_show_all(GTK_WIDGET(window));
    present(window);
}

void present(GtkWindow* window) {
    gtk_window_deiconify(window);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // The server time call works on X11 windows only; an unrealised window or another backend gets
    // GDK_CURRENT_TIME.
    guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window, time);
}

}  // namespace platform::geometry
