/*
 * Assembles a Shell from what the builder collected and drives it on the GLib main loop. run()
 * queues start(), which announces Ready, creates the configured windows and then runs the setup
 * steps. GTK signals carry a window's label, not a Window pointer, so a callback arriving after
 * its window has gone finds no entry. Windows leave the map in on_destroyed(), reached through the
 * GTK destroy signal; when the map is then empty it asks for an exit, on the same path the
 * termination signals use.
 */
#include "platform/linux/shell.h"

#include <glib-unix.h>

#include <csignal>

#include "log/log.h"
#include "platform/linux/asset_scheme.h"
#include "platform/linux/web_context.h"
#include "platform/linux/window_geometry.h"

namespace platform {
namespace {

constexpr std::string_view kTarget = "shell";

// Signal trampolines: GTK hands back the Shell and the window's label.
struct WindowRef {
    Shell* shell;
    std::string label;
};

// Null once on_destroyed() has erased the entry, so callers must test the result.
Window* lookup(WindowRef* ref) {
    return ref->shell->window(ref->label);
}

// Each connection owns its reference: a view may outlive its window.
void connect(gpointer instance, const char* signal, GCallback callback, Shell* shell,
             const std::string& label) {
    // The closure's destroy notify frees the WindowRef when the handler goes away, so callers keep
    // no pointer to it. The Shell pointer inside is borrowed.
    g_signal_connect_data(
        instance, signal, callback, new WindowRef{shell, label},
        [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    // Our close path decides (and destroys the window itself when it may).
    if (lookup(ref)) (void)ref->shell->request_close(ref->label);
    // TRUE keeps GTK's default handler from destroying the window. With FALSE, a page that listens
    // for close requests would lose its window before it could answer.
    return TRUE;
}

bool is_app_page(std::string_view uri) {
    std::string origin(config::kAppOrigin);
    return uri == origin ||
           (uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
            (uri[origin.size()] == '/' || uri[origin.size()] == '?' || uri[origin.size()] == '#'));
}

// Main frames stay on the application's own pages; new windows from the page
// are refused (links leave through the opener, files through the commands).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The check does not look at which frame is navigating; it applies to whatever navigation
    // arrives here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (!uri || !is_app_page(uri)) {
            logging::warn(kTarget, std::string("navigation refused: ") + (uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE hands the decision to WebKit's default handling: allowed navigations and the other
    // decision types, such as responses, go on as usual.
    return FALSE;
}

// Null tells WebKit that no view was made, so a page's window.open() yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    // The page (or an ending WebDriver session) asked to close: no question
    // to the page again.
    if (Window* w = lookup(ref)) ref->shell->destroy_window(*w);
}

// Only logs. The window and its map entry stay, so the label remains taken.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    logging::error(kTarget, "web process of window " + ref->label + " ended (reason " +
                                std::to_string(static_cast<int>(reason)) + ")");
}

// GLib calls this from the main loop and not in signal context, so it may log, allocate and call
// the run handler.
gboolean on_unix_signal(gpointer data) {
    logging::info(kTarget, "exit requested by signal");
    static_cast<Shell*>(data)->request_exit();
    // The source stays installed because the run handler may prevent this exit, and a later signal
    // must be able to ask again.
    return G_SOURCE_CONTINUE;
}

// Gives the session the view of the open "main" window instead of making a new one; null when no
// such window is open.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    Window* main = static_cast<Shell*>(data)->window("main");
    return main ? main->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Sorrelwick");
    // kVersion has to be a valid semantic version, as the parsed result is used straight away.
    auto version = config::parse_semver(config::kVersion);
    webkit_application_info_set_version(info, version->major, version->minor, version->patch);
    webkit_automation_session_set_application_info(session, info);
    // The session holds its own reference to the info, so the local one is dropped here.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

ShellBuilder& ShellBuilder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}
// Holds one handler: a second call replaces the first, whereas plugin() and setup() append.
ShellBuilder& ShellBuilder::on_menu_event(MenuHandler handler) {
    menu_handler_ = std::move(handler);
    return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowHandler handler) {
    window_handler_ = std::move(handler);
    return *this;
}
ShellBuilder& ShellBuilder::setup(std::function<void(Shell&)> step) {
    setup_.push_back(std::move(step));
    return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(std::function<void(Shell&, WebKitWebContext*)> handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

// When GTK cannot start, this returns before anything is moved out of the builder. After that
// point the plug-ins, handlers, setup steps and state belong to the Shell, so one builder makes
// one Shell.
Result<std::unique_ptr<Shell>> ShellBuilder::build(config::AppContext context, ShellOptions options) {
    // Window and pointer positions are only known on X11 (XWayland under
    // Wayland).
    gdk_set_allowed_backends("x11");
    // GTK sees only the program name: the user's arguments are files, not
    // toolkit options.
    int gtk_argc = 1;
    char program[] = "sorrelwick-desktop";
    char* gtk_args[] = {program, nullptr};
    char** gtk_argv = gtk_args;
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
        const char* display = gdk_get_display_arg_name();
        // GDK knows a display name only if it was given one as an argument, so the environment
        // supplies the name for the message.
        if (!display) display = std::getenv("DISPLAY");
        if (!display || !*display) return AppError::general("cannot open display: DISPLAY is not set");
        return AppError::general(std::string("cannot open display: ") + display);
    }

    // The constructor is private and open to ShellBuilder as a friend, which std::make_unique is
    // not.
    std::unique_ptr<Shell> shell(new Shell());
    shell->context_ = std::make_unique<config::AppContext>(std::move(context));
    shell->options_ = options;
    shell->plugins_ = std::move(plugins_);
    shell->menu_handler_ = std::move(menu_handler_);
    shell->window_handler_ = std::move(window_handler_);
    shell->setup_ = std::move(setup_);
    shell->state_ = std::move(state_);

    // The members are filled in first, so initialize can already use context() and state().
    // web_context() is still null at this point and no window exists.
    for (auto& p : shell->plugins_)
        if (p.initialize) p.initialize(*shell);

    shell->web_context_ = make_web_context();
    register_asset_scheme(shell->web_context_, shell->context_->assets, shell->context_->config.csp);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(shell->web_context_, TRUE);
        // The raw pointer stays good after the return, because moving the unique_ptr does not move
        // the Shell.
        g_signal_connect(shell->web_context_, "automation-started", G_CALLBACK(on_automation_started),
                         shell.get());
    }
    for (auto& p : shell->plugins_)
        if (p.on_web_context) p.on_web_context(*shell, shell->web_context_);
    if (invoke_handler_) invoke_handler_(*shell, shell->web_context_);
    return shell;
}

// The signal sources go first, so that no callback can reach a Shell that is being taken apart. An
// id of 0 means run() never installed that source.
Shell::~Shell() {
    for (unsigned id : signal_sources_)
        if (id) g_source_remove(id);
    stop_asset_workers();
    if (loop_) g_main_loop_unref(loop_);
}

int Shell::run(RunHandler on_run_event) {
    run_handler_ = std::move(on_run_event);
    loop_ = g_main_loop_new(nullptr, FALSE);
    signal_sources_[0] = g_unix_signal_add(SIGTERM, on_unix_signal, this);
    signal_sources_[1] = g_unix_signal_add(SIGINT, on_unix_signal, this);
    // Queued before the loop starts, so start() runs from inside it and the setup steps can rely
    // on a running loop.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            static_cast<Shell*>(data)->start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // An exit accepted before run() found no loop to quit and only set quitting_. Without this
    // test the loop would start with that request already spent; with it, Exit follows directly.
    if (!quitting_) g_main_loop_run(loop_);
    bool ignored = false;
    if (run_handler_) run_handler_(*this, RunEvent::Exit, ignored);
    return 0;
}

void Shell::start() {
    bool ignored = false;
    if (run_handler_) run_handler_(*this, RunEvent::Ready, ignored);
    // Records without create are left for later. A label that occurs twice opens one window, since
    // create_window() returns null for the second.
    for (const auto& record : context_->config.windows)
        if (record.create) (void)create_window(record, record.label);
    for (auto& step : setup_) step(*this);
}

Window* Shell::create_window(const config::WindowConfig& record, const std::string& label) {
    // Tested before any GTK object exists, so a taken label leaves nothing to undo.
    if (windows_.count(label)) return nullptr;

    WebKitSettings* settings =
        webkit_settings_new_with_settings("enable-javascript", record.javascript_enabled ? TRUE : FALSE,
                                          "enable-developer-extras", FALSE, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Run-time windows too, so WebDriver can switch to them.
    bool automated = options_.automation;
    // The context, the content manager and the automation flag can only be set at construction,
    // hence g_object_new with properties instead of setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings, "user-content-manager",
        content, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The view now holds its own references to both.
    g_object_unref(settings);
    g_object_unref(content);

    auto* gtk_win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(gtk_win, record.title.c_str());
    gtk_window_set_default_size(gtk_win, record.width, record.height);
    gtk_window_set_resizable(gtk_win, record.resizable);
    gtk_window_set_decorated(gtk_win, record.decorations);
    // One given limit is enough, and the missing one becomes 0, which sets no lower bound: a
    // min_width of 400 alone gives 400 by 0.
    if (record.min_width || record.min_height) {
        GdkGeometry hints{};
        hints.min_width = record.min_width.value_or(0);
        hints.min_height = record.min_height.value_or(0);
        gtk_window_set_geometry_hints(gtk_win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    const auto& icon = context_->default_icon;
    if (!icon.rgba.empty()) {
        // The pixbuf borrows the pixels instead of copying them, so default_icon must stay alive
        // and unchanged while GTK holds the icon. Rows are packed at four bytes a pixel: a width
        // of 32 gives a stride of 128.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(gtk_win, pixbuf);
        g_object_unref(pixbuf);
    }
    // The container takes over the view's floating reference. From here on GTK owns both widgets,
    // and Window keeps borrowed pointers.
    gtk_container_add(GTK_CONTAINER(gtk_win), GTK_WIDGET(view));

    auto owned = std::make_unique<Window>(label, gtk_win, view);
    Window* window = owned.get();
    // Entered before the signals are connected and the hooks run, because both may look the window
    // up by its label.
    windows_.emplace(label, std::move(owned));
    order_.push_back(label);

    connect(gtk_win, "delete-event", G_CALLBACK(on_delete_event), this, label);
    connect(gtk_win, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* r = static_cast<WindowRef*>(data);
                if (Window* w = lookup(r); w && r->shell->window_handler_)
                    r->shell->window_handler_(*r->shell, *w, windows::WindowEvent::Focused);
                // FALSE lets GTK's own focus handling go on.
                return FALSE;
            }),
            this, label);
    connect(gtk_win, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* r = static_cast<WindowRef*>(data);
                if (Window* w = lookup(r); w && r->shell->window_handler_)
                    r->shell->window_handler_(*r->shell, *w, windows::WindowEvent::Unfocused);
                return FALSE;
            }),
            this, label);
    // The bookkeeping hangs on this signal and not on destroy_window(), so it also happens when
    // GTK destroys the window for another reason.
    connect(gtk_win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                auto* r = static_cast<WindowRef*>(data);
                if (Window* w = lookup(r)) r->shell->on_destroyed(w);
            }),
            this, label);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    connect(view, "close", G_CALLBACK(on_view_close), this, label);
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this, label);

    // Plug-ins come before the run-time hooks, and both before the load below, so scripts they add
    // are in place for the first document.
    for (auto& p : plugins_)
        if (p.on_window) p.on_window(*this, *window);
    for (auto& hook : window_hooks_) hook(*this, *window);

    std::string uri = std::string(config::kAppOrigin) + "/" + record.url;
    webkit_web_view_load_uri(view, uri.c_str());
    // A hidden window loads its page all the same and can be revealed later by show_window(). The
    // focus setting counts only for a visible one.
    if (record.visible) {
        gtk_widget_show_all(GTK_WIDGET(gtk_win));
        if (record.focus) gtk_window_present(gtk_win);
    }
    return window;
}

// The pointer is borrowed and good until the window is destroyed. The map's transparent comparison
// takes a string_view without building a string.
Window* Shell::window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Window* Shell::window_for_view(WebKitWebView* view) const {
    for (const auto& [label, w] : windows_)
        if (w->web_view() == view) return w.get();
    return nullptr;
}

// Open windows get the hook now and later ones from create_window(), so each sees it once. The
// hook must not destroy the window it is given: that would erase the map entry this loop stands
// on.
void Shell::add_window_hook(std::function<void(Shell&, Window&)> hook) {
    for (auto& [label, w] : windows_) hook(*this, *w);
    window_hooks_.push_back(std::move(hook));
}

void Shell::emit_menu_event(std::string_view item_id) {
    if (menu_handler_) menu_handler_(*this, item_id);
}

void Shell::set_close_requested_emitter(std::function<void(Window&)> emit) {
    close_requested_emitter_ = std::move(emit);
}

// A handler that leaves prevent alone agrees to the exit. A prevented request changes no state and
// can be repeated; after the last window has gone, the loop then goes on without windows.
void Shell::request_exit() {
    bool prevent = false;
    if (run_handler_) run_handler_(*this, RunEvent::ExitRequested, prevent);
    if (prevent) return;
    quitting_ = true;
    if (loop_) g_main_loop_quit(loop_);
}

// Both conditions matter: with no emitter set, a listening page could not be told, so its window
// is closed at once.
bool Shell::handle_close(Window& window) {
    if (window.listens_for_close() && close_requested_emitter_) {
        close_requested_emitter_(window);
        return false;
    }
    destroy_window(window);
    return true;
}

// The destroy signal runs on_destroyed() before this returns, which frees the Window. Callers must
// not touch the reference afterwards.
void Shell::destroy_window(Window& window) {
    gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
}

void Shell::on_destroyed(Window* window) {
    // Called while the entry still exists, so the handler can still find the window by label and
    // sees it in window_labels().
    if (window_handler_) window_handler_(*this, *window, windows::WindowEvent::Destroyed);
    // The label first: erasing the entry frees `window`.
    std::erase(order_, window->label());
    auto it = windows_.find(window->label());
    if (it != windows_.end()) windows_.erase(it);
    // The last window gone is an exit request like any other.
    if (windows_.empty()) request_exit();
}

// Aborts unless a windows::Windows was given to ShellBuilder::manage().
windows::Windows& Shell::registry() {
    return state<windows::Windows>();
}

// GLib accepts idle sources from any thread, so other threads can use this to reach the main one.
// The destroy notify frees the heap copy of the work, also when the work throws.
void Shell::post(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // An exception must not unwind through GLib's C frames, so standard ones end here and
            // are logged.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                logging::error(kTarget, std::string("posted work failed: ") + e.what());
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::vector<std::string> Shell::window_labels() const {
    return order_;
}

windows::WindowFacts Shell::window_facts(std::string_view label) const {
    Window* w = window(label);
    return w ? geometry::facts(w->gtk_window()) : windows::WindowFacts{};
}

std::optional<windows::Point> Shell::pointer() const {
    return geometry::pointer(gdk_display_get_default());
}

std::vector<windows::Monitor> Shell::monitors() const {
    return geometry::monitors(gdk_display_get_default());
}

Result<void> Shell::create_window(const std::string& label) {
    config::WindowConfig record;
    // Without a record labelled "main" the defaults stand; with several, the last one wins.
    for (const auto& r : context_->config.windows)
        if (r.label == "main") record = r;
    record.label = label;
    // Set after the copy, so the window takes main's size and page but waits for show_window() to
    // place it.
    record.visible = false;
    record.focus = false;
    if (!create_window(record, label)) return AppError::general("the label " + label + " is taken");
    return {};
}

void Shell::show_window(std::string_view label, const windows::Placement& placement) {
    if (Window* w = window(label)) geometry::show(w->gtk_window(), placement);
}

void Shell::focus_window(std::string_view label) {
    if (Window* w = window(label)) geometry::present(w->gtk_window());
}

void Shell::destroy_window(std::string_view label) {
    if (Window* w = window(label)) destroy_window(*w);
}

// True means that the window was found, whether it was closed or its page was told; false means
// that no window has this label.
bool Shell::request_close(std::string_view label) {
    Window* w = window(label);
    if (!w) return false;
    (void)handle_close(*w);
    return true;
}

}  // namespace platform
