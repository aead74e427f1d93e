// Opening a URI with the system's default handler, shared by the opener
// plug-in and the desk. Never through a shell.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::plugins {

// Called once: nothing when the handler started, else its reason (possibly
// empty).
using LaunchDone = std::function<void(std::optional<std::string> failure)>;

// Callable from any thread; GIO runs on the main loop and `done` is called there.
void launch_default(std::string uri, LaunchDone done);

// Test seam: replaces how URIs are launched; an empty function restores GIO.
using Launcher = std::function<void(std::string uri, LaunchDone done)>;
void set_launcher(Launcher launcher);

}  // namespace platform::plugins
