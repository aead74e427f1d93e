// Our application shell over GTK 3 and WebKitGTK: document windows with one
// web view each, the one shared WebKitWebContext, the `sorrelwick` asset
// scheme, the event loop and exit handling. Everything here runs on the main
// thread unless a comment says otherwise.
//
// Extension points, in the order they take effect:
//   ShellBuilder::plugin          initialise when the application is built, in
//                                 registration order (a plug-in may end the
//                                 process there); then, once, configure the
//                                 shared web context (register schemes, ...);
//                                 then every new window, after its view exists
//                                 and before its page loads (user scripts, ...)
//   ShellBuilder::invoke_handler  the command channel's hook on the context,
//                                 after the plug-ins'
//   ShellBuilder::setup           runs once, right after the configured
//                                 windows have been created at loop start
//   Shell::add_window_hook        per-window set-up registered at run time
//                                 (accelerators, ...), for open and new windows
//   Shell::emit_menu_event        hands a menu item's id to the menu handler
//   Window::set_listens_for_close  + Shell::set_close_requested_emitter: a page
//                                 that subscribed to close requests is told
//                                 instead of being closed
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "config/app_config.h"
#include "error.h"
#include "windows/windows.h"

namespace platform {

class Shell;

// A document window: a GtkWindow holding one WebKitWebView.
class Window {
  public:
    Window(std::string label, GtkWindow* window, WebKitWebView* view)
        : label_(std::move(label)), window_(window), view_(view) {}
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // Set while the page listens for close requests; then a close request
    // goes to the page, which closes the window itself when it is done.
    void set_listens_for_close(bool on) { listens_for_close_ = on; }
    bool listens_for_close() const { return listens_for_close_; }

  private:
    std::string label_;
    GtkWindow* window_;
    WebKitWebView* view_;
    bool listens_for_close_ = false;
};

struct Plugin {
    std::string name;
    std::function<void(Shell&)> initialize;
    std::function<void(Shell&, WebKitWebContext*)> on_web_context;
    std::function<void(Shell&, Window&)> on_window;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// `prevent_exit` is only looked at for ExitRequested.
using RunHandler = std::function<void(Shell&, RunEvent, bool& prevent_exit)>;
using MenuHandler = std::function<void(Shell&, std::string_view item_id)>;
using WindowHandler = std::function<void(Shell&, Window&, windows::WindowEvent)>;

struct ShellOptions {
    // WebKit automation for WebDriver; never on without --automation.
    bool automation = false;
};

class ShellBuilder {
  public:
    ShellBuilder& plugin(Plugin plugin);
    ShellBuilder& on_menu_event(MenuHandler handler);
    template <class T>
    ShellBuilder& manage(std::shared_ptr<T> state) {
        state_[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    ShellBuilder& on_window_event(WindowHandler handler);
    ShellBuilder& setup(std::function<void(Shell&)> step);
    ShellBuilder& invoke_handler(std::function<void(Shell&, WebKitWebContext*)> handler);

    // Opens the display (X11 only), initialises the plug-ins, makes the web
    // context. Fails with the reason when GTK cannot start.
    Result<std::unique_ptr<Shell>> build(config::AppContext context, ShellOptions options);

  private:
    friend class Shell;
    std::vector<Plugin> plugins_;
    MenuHandler menu_handler_;
    WindowHandler window_handler_;
    std::vector<std::function<void(Shell&)>> setup_;
    std::function<void(Shell&, WebKitWebContext*)> invoke_handler_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

class Shell : public windows::AppHandle {
  public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs the event loop: at its start the configured windows are created,
    // then the setup step runs. Returns the exit status once the loop ends.
    int run(RunHandler on_run_event);

    const config::AppContext& context() const { return *context_; }
    WebKitWebContext* web_context() const { return web_context_; }
    bool automation() const { return options_.automation; }

    template <class T>
    T* try_state() const {
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T>
    T& state() const {
        T* s = try_state<T>();
        if (!s) std::abort();  // a handler asked for state nobody managed: a bug
        return *s;
    }

    // A new document window from a window record, under its own label.
    // Null when the label is taken.
    Window* create_window(const config::WindowConfig& record, const std::string& label);
    Window* window(std::string_view label) const;
    Window* window_for_view(WebKitWebView* view) const;

    void add_window_hook(std::function<void(Shell&, Window&)> hook);
    void emit_menu_event(std::string_view item_id);
    void set_close_requested_emitter(std::function<void(Window&)> emit);

    // An exit request: the run handler may prevent it (windows still open),
    // else the loop ends and the process exits 0.
    void request_exit();
    // Closes the window without asking its page (the page asked itself).
    void destroy_window(Window& window);

    // windows::AppHandle
    windows::Windows& registry() override;
    void post(std::function<void()> work) override;
    std::vector<std::string> window_labels() const override;
    bool request_close(std::string_view label) override;
    windows::WindowFacts window_facts(std::string_view label) const override;
    std::optional<windows::Point> pointer() const override;
    std::vector<windows::Monitor> monitors() const override;
    // From the record labelled "main" (or the defaults), hidden and unplaced.
    Result<void> create_window(const std::string& label) override;
    void show_window(std::string_view label, const windows::Placement& placement) override;
    void focus_window(std::string_view label) override;
    void destroy_window(std::string_view label) override;

  private:
    friend class ShellBuilder;
    Shell() = default;

    void start();
    void on_destroyed(Window* window);
    // Close button and close requests take this path; true when the window
    // was closed, false when the page was told instead.
    bool handle_close(Window& window);

    std::unique_ptr<config::AppContext> context_;
    ShellOptions options_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<Plugin> plugins_;
    MenuHandler menu_handler_;
    WindowHandler window_handler_;
    RunHandler run_handler_;
    std::vector<std::function<void(Shell&)>> setup_;
    std::vector<std::function<void(Shell&, Window&)>> window_hooks_;
    std::function<void(Window&)> close_requested_emitter_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    // The labels of `windows_`, oldest first.
    std::vector<std::string> order_;
    GMainLoop* loop_ = nullptr;
    bool quitting_ = false;
    unsigned signal_sources_[2] = {0, 0};
};

}  // namespace platform
