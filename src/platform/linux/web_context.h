// The one WebKitWebContext that every window's view shares.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace platform {

// `$<var>` when absolute, else `$HOME/<home_relative>`, plus the bundle
// identifier; none when neither is set (the same rule as the log folder).
std::optional<std::filesystem::path> xdg_app_dir(const char* var, const char* home_relative);

// A context whose website data (local storage, IndexedDB, caches) lives in
// `<data root>/webview` and `<cache>/webview`, so preferences survive a
// restart and windows share them. Without a home it keeps them in memory.
WebKitWebContext* make_web_context();

}  // namespace platform
