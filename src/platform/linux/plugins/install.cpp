/*
 * Hooks the command channel, window-state tracking and file drops into the shell through callbacks
 * given to the builder. Those callbacks share one Installed object: it gets the app handle at once
 * and the channel when the invoke handler runs. Window setup tests for the channel first, so a
 * window set up before that point gets neither commands nor drop events. The channel reaches back
 * into the shell through hooks that hold it by reference, so the shell must outlive the channel.
 */
#include "platform/linux/plugins/install.h"

#include "config/access_rules.h"
#include "platform/linux/ipc_scheme.h"
#include "platform/linux/plugins/window_state.h"

namespace platform::plugins {

namespace {

struct Installed {
    // Declared before the channel, which is built on *app: members are destroyed in reverse order,
    // so the channel goes first.
    std::shared_ptr<app::AppHandle> app;
    std::unique_ptr<ipc::Channel> channel;
};

// Belongs to the web view it watches. `installed` is only borrowed, so the shared Installed must
// outlive the view.
struct DropWatch {
    Installed* installed;
    std::string label;
    std::vector<std::string> paths;
};

// WebKit asks for the dragged data while the pointer moves and uses it at
// the drop; the paths are kept from the latest data and sent at the drop.
// The page itself still sees the drop (WebKit's own handlers run after).
void watch_drops(WebKitWebView* view, Installed* installed, const std::string& label) {
    auto* watch = new DropWatch{installed, label, {}};
    // The view frees the watch, while both signal handlers hold the bare pointer. Calling this
    // twice on one view would replace the data and free the first watch while its handlers are
    // still connected.
    g_object_set_data_full(G_OBJECT(view), "sw-drop-watch", watch,
                           [](gpointer p) { delete static_cast<DropWatch*>(p); });
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer user) {
                         auto* w = static_cast<DropWatch*>(user);
                         gchar** uris = gtk_selection_data_get_uris(data);
                         std::string list;
                         // GTK returns null when the data holds no URIs; the list then stays empty
                         // and clears any paths kept from earlier data.
                         for (gchar** u = uris; u && *u; ++u) {
                             list += *u;
                             list += "\r\n";
                         }
                         g_strfreev(uris);
                         w->paths = paths_from_uri_list(list);
                     }),
                     watch);
    g_signal_connect(
        view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) -> gboolean {
            auto* w = static_cast<DropWatch*>(user);
            if (!w->paths.empty() && w->installed->channel) {
                // std::exchange empties the kept paths as they are sent, so a second drop without
                // new data sends nothing.
                w->installed->channel->deliver({w->label}, "sw-drag-drop",
                                               app::Json{{"paths", std::exchange(w->paths, {})}});
            }
            return FALSE;
        }),
        watch);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then becomes size + 1
        // and the loop stops.
        if (end == std::string_view::npos) end = list.size();
        std::string line(list.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Yields null for anything that is not a valid file URI, so such lines are dropped; g_free
        // accepts null.
        char* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    return paths;
}

void install(ShellBuilder& builder, std::shared_ptr<app::AppHandle> app) {
    auto installed = std::make_shared<Installed>();
    installed->app = std::move(app);
    builder.plugin(Plugin{"window-state", {}, {}, [](Shell&, Window& window) {
                              window_state::track(window.gtk_window(), window.label());
                          }});
    builder.plugin(Plugin{"sw-ipc", {}, {}, [installed](Shell&, Window& window) {
                              if (!installed->channel) return;
                              installed->channel->attach(window.web_view(), window.label());
                              watch_drops(window.web_view(), installed.get(), window.label());
                          }});
    builder.invoke_handler([installed](Shell& shell, WebKitWebContext* context) {
        installed->app->manage_shell(&shell);
        ipc::Hooks hooks;
        hooks.window_label = [&shell](WebKitWebView* view) -> std::optional<std::string> {
            Window* w = shell.window_for_view(view);
            return w ? std::optional<std::string>(w->label()) : std::nullopt;
        };
        hooks.views = [&shell] {
            std::vector<std::pair<std::string, WebKitWebView*>> out;
            for (const auto& label : shell.window_labels()) {
                if (Window* w = shell.window(label)) out.emplace_back(label, w->web_view());
            }
            return out;
        };
        hooks.request_close = [&shell](const std::string& label) { (void)shell.request_close(label); };
        hooks.set_listens_for_close = [&shell](const std::string& label, bool on) {
            if (Window* w = shell.window(label)) w->set_listens_for_close(on);
        };
        hooks.automation_windows = [&shell] {
            // Facts the shell does not know are written as 0 or false, so a reader cannot tell an
            // unknown position from one at 0, 0.
            app::Json out = app::Json::array();
            for (const auto& label : shell.window_labels()) {
                const windows::WindowFacts f = shell.window_facts(label);
                out.push_back({{"label", label},
                               {"x", f.position ? static_cast<int>(f.position->x) : 0},
                               {"y", f.position ? static_cast<int>(f.position->y) : 0},
                               {"width", f.size ? f.size->width : 0},
                               {"height", f.size ? f.size->height : 0},
                               {"maximized", f.maximized.value_or(false)},
                               {"minimized", f.minimized.value_or(false)},
                               {"visible", f.visible.value_or(false)}});
            }
            return out;
        };
        // The channel must exist before the two steps below: register_on is called on it, and the
        // close emitter uses it without a null test.
        installed->channel = std::make_unique<ipc::Channel>(*installed->app, config::access_rules(),
                                                            shell.automation(), hooks);
        installed->channel->register_on(context);
        shell.set_close_requested_emitter(
            [installed](Window& window) { installed->channel->emit_close_requested(window.label()); });
    });
}

}  // namespace platform::plugins
