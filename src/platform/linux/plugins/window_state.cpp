/*
 * Keeps one window's geometry and flags between runs in a JSON file. track reads the file, applies
 * the saved entry and only then connects the signals that keep an in-memory record current; the
 * window's destruction writes that record back once. Saving reads the file again and replaces only
 * this window's label, so other readable entries survive. The record is owned by the window, and
 * the signal handlers borrow it.
 */
#include "platform/linux/plugins/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/app_config.h"
#include "log/log.h"

namespace platform::window_state {

namespace {

constexpr std::string_view kTarget = "sorrelwick::window_state";

// All or nothing: one missing or mistyped member discards the entry, so a caller never gets a
// half-filled state.
std::optional<WindowState> from_json(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    WindowState s;
    auto number = [&](const char* name, int& out) {
        auto it = j.find(name);
        if (it == j.end() || !it->is_number_integer()) return false;
        const auto v = it->get<std::int64_t>();
        // The limits keep later sums well inside an int: x + width in on_a_monitor is at most
        // 2,000,000.
        if (v < -1'000'000 || v > 1'000'000) return false;
        out = static_cast<int>(v);
        return true;
    };
    auto flag = [&](const char* name, bool& out) {
        auto it = j.find(name);
        if (it == j.end() || !it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    // x and y may be negative, as on a monitor left of or above the main one, but width and height
    // must be above 0.
    if (!number("width", s.width) || !number("height", s.height) || !number("x", s.x) || !number("y", s.y) ||
        !flag("maximized", s.maximized) || !flag("visible", s.visible) || !flag("decorated", s.decorated) ||
        !flag("fullscreen", s.fullscreen) || s.width <= 0 || s.height <= 0) {
        return std::nullopt;
    }
    return s;
}

// These names must match the ones from_json asks for; a renamed or missing one would make the next
// start discard the entry.
nlohmann::ordered_json to_json(const WindowState& s) {
    return {{"width", s.width},
            {"height", s.height},
            {"x", s.x},
            {"y", s.y},
            {"maximized", s.maximized},
            {"visible", s.visible},
            {"decorated", s.decorated},
            {"fullscreen", s.fullscreen}};
}

// What the window looked like last while it was neither maximised nor full
// screen, and its flags now.
struct Tracked {
    std::string label;
    WindowState state;
    bool saved = false;
};

void save(GtkWindow* window, Tracked& t) {
    if (t.saved) return;
    // Set before the work, so a failed write is not tried again if "destroy" is emitted a second
    // time.
    t.saved = true;
    auto file = state_file();
    if (!file) return;
    // Read only now because no signal handler here follows the decoration.
    t.state.decorated = gtk_window_get_decorated(window);
    // Entries that read_states refuses are not carried over, so they vanish from the file with
    // this write.
    auto states = read_states(*file);
    states[t.label] = t.state;
    if (auto written = write_states(*file, states); !written) {
        logging::warn(kTarget, "window state not saved: " + written.error().to_string());
    }
}

// Only a shown window tells its real size: a hidden one answers the size it
// would ask for.
void remember_geometry(GtkWindow* window, Tracked& t) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    t.state.visible = true;
    // While either flag is set, a configure event of 1920x1080 leaves a stored 1000x700 alone, so
    // the normal size is still there to restore.
    if (t.state.maximized || t.state.fullscreen) return;
    gtk_window_get_size(window, &t.state.width, &t.state.height);
    gtk_window_get_position(window, &t.state.x, &t.state.y);
}

// A position is used only when the window would overlap a monitor: a
// monitor that is gone must not leave the window out of sight.
bool on_a_monitor(const WindowState& s) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (s.x < area.x + area.width && s.x + s.width > area.x && s.y < area.y + area.height &&
            s.y + s.height > area.y)
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::filesystem::path> state_file() {
    const std::string id(config::kIdentifier);
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0] == '/') return std::filesystem::path(config_home) / id / kFileName;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::filesystem::path(home) / ".config" / id / kFileName;
    return std::nullopt;
}

std::map<std::string, WindowState> read_states(const std::filesystem::path& file) {
    std::map<std::string, WindowState> out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return out;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, damaged text gives a discarded value, which is not an object, so
    // the result is an empty map.
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object()) return out;
    for (const auto& [label, value] : j.items()) {
        if (auto s = from_json(value)) out.emplace(label, *s);
    }
    return out;
}

Result<void> write_states(const std::filesystem::path& file,
                          const std::map<std::string, WindowState>& states) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return AppError::io(ec);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [label, s] : states) j[label] = to_json(s);
    const std::string text = j.dump();
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems. mkstemp writes the real name over the X's in `temp`, which the later unlink and
    // rename calls rely on.
    std::string temp = (file.parent_path() / (std::string(kFileName) + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return AppError::io(errno);
    std::size_t written = 0;
    // write may take only part of the data: if 100 of 250 bytes went out, the next call starts at
    // byte 100. A call interrupted by a signal is repeated from the same place.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept at once, since close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return AppError::io(err);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose contents never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return AppError::io(err);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return AppError::io(err);
    }
    return {};
}

void track(GtkWindow* window, const std::string& label) {
    if (label != kSavedLabel) return;
    auto* t = new Tracked{label, {}, false};
    // The data lives until the window is finalized, which comes after "destroy", so the handlers
    // below can use the bare pointer.
    g_object_set_data_full(G_OBJECT(window), "sw-window-state", t,
                           [](gpointer p) { delete static_cast<Tracked*>(p); });

    if (auto file = state_file()) {
        auto states = read_states(*file);
        if (auto it = states.find(label); it != states.end()) {
            const WindowState& s = it->second;
            // Copied whole, so a window that is never shown saves back the size and position it
            // was given.
            t->state = s;
            gtk_window_resize(window, s.width, s.height);
            // When the position is refused, the saved size still applies and placement is left to
            // the defaults.
            if (on_a_monitor(s)) gtk_window_move(window, s.x, s.y);
            gtk_window_set_decorated(window, s.decorated);
            if (s.maximized) gtk_window_maximize(window);
            if (s.fullscreen) gtk_window_fullscreen(window);
            // A window saved hidden still opens: a hidden main window
            // could not be reached by the user at all.
        }
    }
    // A restored width is always above 0, so 0 means nothing was restored; the default size then
    // stands in until the window reports a real one.
    if (t->state.width <= 0) gtk_window_get_default_size(window, &t->state.width, &t->state.height);

    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                         remember_geometry(GTK_WINDOW(w), *static_cast<Tracked*>(data));
                         // FALSE lets GTK's own handling of the event go on.
                         return FALSE;
                     }),
                     t);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                         auto* t = static_cast<Tracked*>(data);
                         t->state.maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                         t->state.fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     t);
    // "destroy" comes while the window still has its size and place.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                         auto* t = static_cast<Tracked*>(data);
                         // Must come before save, which writes the record as it stands and works
                         // only once.
                         remember_geometry(GTK_WINDOW(w), *t);
                         save(GTK_WINDOW(w), *t);
                     }),
                     t);
}

}  // namespace platform::window_state
