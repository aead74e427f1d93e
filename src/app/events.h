// The application's handlers for the shell's run, menu and window events.
// They see the application only through windows::AppHandle, so they are
// tested without a display.
#pragma once

#include <string_view>

#include "windows/windows.h"

namespace app {

inline constexpr std::string_view kQuitItem = "sorrelwick_quit";

// An exit request (last window closed, SIGTERM/SIGINT, an asked-for exit):
// true when the exit is prevented because document windows are open; each
// of them is then asked to close and decides for itself.
bool on_exit_requested(windows::AppHandle& app);

// Only the Quit item acts; the shell's own items act by themselves.
void on_menu_event(windows::AppHandle& app, std::string_view item_id);

void on_window_event(windows::AppHandle& app, std::string_view label, windows::WindowEvent event);

}  // namespace app
