// Size, position and the four state flags of the window labelled "main",
// restored when it is created and saved when it closes. Other windows open
// where the shell places them and are never saved.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "error.h"

namespace platform::window_state {

inline constexpr const char* kFileName = ".window-state.json";
inline constexpr const char* kSavedLabel = "main";

struct WindowState {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// `$XDG_CONFIG_HOME` (when absolute), else `$HOME/.config`, plus the bundle
// identifier and the file name; none without either.
std::optional<std::filesystem::path> state_file();

// The saved states by label; a missing or damaged file (or a damaged entry)
// gives nothing for it.
std::map<std::string, WindowState> read_states(const std::filesystem::path& file);
// Writes the file whole through a temporary file and a rename, so a crash
// leaves the old file or the new one.
Result<void> write_states(const std::filesystem::path& file,
                          const std::map<std::string, WindowState>& states);

// Restores the saved state of `label` (the saved label only) to a window
// that is not shown yet, and saves its state when it closes.
void track(GtkWindow* window, const std::string& label);

}  // namespace platform::window_state
