/*
 * Connects the shell's events to the window code: exit and quit requests go to the windows, focus
 * and destruction to the registry.
 */
#include "app/events.h"

namespace app {

bool on_exit_requested(windows::AppHandle& app) {
    // False lets the exit go ahead; with no labels there is nothing to close.
    if (app.window_labels().empty()) return false;
    windows::close_all(app);
    return true;
}

void on_menu_event(windows::AppHandle& app, std::string_view item_id) {
    if (item_id == kQuitItem) windows::close_all(app);
}

void on_window_event(windows::AppHandle& app, std::string_view label, windows::WindowEvent event) {
    switch (event) {
        case windows::WindowEvent::Focused:
            app.registry().focused(label);
            break;
        case windows::WindowEvent::Destroyed:
            app.registry().destroyed(label);
            break;
        case windows::WindowEvent::Unfocused:
            break;
    }
}

}  // namespace app
