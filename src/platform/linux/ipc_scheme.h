// The command channel on WebKitGTK: the `ipc` URL scheme that pages POST
// their calls to, the page-side channel script, and events to windows.
//
// Every request passes the gate on the main thread before its body is read:
// POST, the command name, the caller as WebKit names it, the per-launch key,
// the caller's page and Origin on the application's origin, the access rules
// for plug-in commands. A cross-origin "simple" POST is sent without a
// preflight, so none of this may wait for the body.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "config/access_rules.h"
#include "platform/linux/plugins/plugins.h"

namespace platform::ipc {

inline constexpr const char* kScheme = "ipc";
inline constexpr std::string_view kKeyHeader = "sw-ipc-key";
// Which of json, bytes, rejection or text an answer is.
inline constexpr std::string_view kReplyHeader = "sw-ipc-reply";
// The body's length as the page knows it: room is made once (a hint only).
inline constexpr std::string_view kLengthHeader = "sw-ipc-length";
// Present only with --automation: echoes a byte body, or answers the
// process's peak resident memory for a JSON body.
inline constexpr std::string_view kEchoCommand = "sw_automation_echo";
// Present only with --automation: every window's frame corner, size and
// state, in physical pixels.
inline constexpr std::string_view kWindowsCommand = "sw_automation_windows";
// Present only with --automation: {answers: [...]} queues what the next file
// panels answer (a path, a list of paths, or null for a cancel) in place of
// showing them, so a test can go through them without a person.
inline constexpr std::string_view kPanelAnswersCommand = "sw_automation_panel_answers";

// Where a call that passed the gate goes.
enum class Route { Command, Plugin, Echo, Windows, PanelAnswers };

// What the gate sees of a request: WebKit's view of it and its headers, never
// its body.
struct GateRequest {
    std::string_view method;  // "GET" when WebKit names none
    std::string_view uri;
    std::string_view path;  // the address's path, still percent-encoded
    std::span<const app::Header> headers;
    std::optional<std::string_view> page;  // the calling view's address; none without a view
    std::optional<std::string> label;      // the calling window's label
};

struct GateDecision {
    enum class Kind {
        Preflight,  // the CORS preflight's answer
        Drop,       // fails as a network error: the caller learns nothing
        Refuse,     // `answer` is the refusal
        Pass,       // read the body, then `route`
    };
    Kind kind = Kind::Refuse;
    app::Answer answer;
    std::optional<std::string> note;  // a refusal worth the log
    std::string name;                 // the decoded command name
    Route route = Route::Command;
    std::vector<const config::Scope*> scopes;
};

// The gate's whole rule, with no I/O: method, address, command name, key,
// the caller's page and Origin, and the access rules of plug-in commands.
GateDecision decide(const GateRequest& request, std::string_view key, const config::AccessRules& rules,
                    bool automation);

// What the channel needs of the shell.
struct Hooks {
    // The label of the window whose only web view `view` is; nullopt when it
    // is none (then the page gets no window commands, and `window` fails).
    std::function<std::optional<std::string>(WebKitWebView*)> window_label;
    // Every window's web view, with its label.
    std::function<std::vector<std::pair<std::string, WebKitWebView*>>()> views;
    // The shell's close path for a window, and the page's close subscription.
    std::function<void(const std::string& label)> request_close;
    std::function<void(const std::string& label, bool on)> set_listens_for_close;
    // The answer of kWindowsCommand.
    std::function<app::Json()> automation_windows;
};

class Channel : public plugins::Host {
  public:
    Channel(app::AppHandle& app, const config::AccessRules& rules, bool automation, Hooks hooks);
    ~Channel() override;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Registers the scheme (secure, CORS-enabled) and routes the handle's
    // events to the windows.
    void register_on(WebKitWebContext* context);
    // The channel object and page scripts for a window's view; its own page
    // loads start with no event subscriptions.
    void attach(WebKitWebView* view, const std::string& label);

    const std::string& key() const { return key_; }
    bool automation() const { return automation_; }
    // Bodies read so far (a gate test sees that a refused body stays unread).
    std::uint64_t bodies_read() const { return bodies_read_.load(); }

    // plugins::Host
    void request_close(const std::string& label) override;
    void set_listens_for_close(const std::string& label, bool on) override;
    void deliver(const app::EventTarget& target, const std::string& name, const app::Json& payload) override;

    // For the shell's close path: tells the window's page about a close
    // request.
    void emit_close_requested(const std::string& label);

  private:
    struct Incoming;
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void gate(WebKitURISchemeRequest* request);
    void read_body(std::unique_ptr<Incoming> incoming, GInputStream* stream);
    void route(std::unique_ptr<Incoming> incoming);
    void deliver_body(std::unique_ptr<Incoming> incoming, app::Body body);

    app::AppHandle& app_;
    const config::AccessRules& rules_;
    bool automation_;
    Hooks hooks_;
    std::string key_;
    std::atomic<std::uint64_t> bodies_read_{0};
    // Test answers for the file panels; main thread only, filled only with --automation.
    std::deque<app::Json> panel_answers_;
};

// "window.__swChannel&&window.__swChannel.dispatch(<name>,<payload>)", both
// written by our JSON writer with "<", U+2028 and U+2029 escaped, so no
// payload can end the script or the string early.
std::string event_script(std::string_view name, const app::Json& payload);
// The user script's text for one window.
std::string user_script(std::string_view label, std::string_view key, bool automation);
// JSON as a JavaScript literal (the escapes above).
std::string js_literal(const app::Json& value);
// The application's origin: scheme sorrelwick, host localhost, no port.
bool is_app_uri(std::string_view uri);
// The process's peak resident memory in KiB (VmHWM), 0 when unknown.
std::uint64_t peak_rss_kib();

}  // namespace platform::ipc
