// The shell's plug-in commands ("plugin:<module>|<command>") that windows
// may call once the access rules granted them: native dialogs, the link
// opener, the calling window, events and the application version. Main
// thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "config/access_rules.h"

namespace platform::plugins {

// What the handlers need of the shell.
class Host {
  public:
    virtual ~Host() = default;
    // The same request as the window's close button.
    virtual void request_close(const std::string& label) = 0;
    virtual void set_listens_for_close(const std::string& label, bool on) = 0;
    // Delivers an event to the windows of the target, on the main thread.
    virtual void deliver(const app::EventTarget& target, const std::string& name,
                         const app::Json& payload) = 0;
};

// One granted plug-in call. The caller is the web view WebKit named, never
// anything the page sent; window commands act on its window only.
struct PluginCall {
    std::string name;  // "plugin:window|close"
    app::Json args;    // the JSON arguments; an empty object for a byte body
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::string label;
    // The scope entries of the grants that fit (only open_url has any).
    std::vector<const config::Scope*> scopes;
    app::Responder responder;
};

bool has_handler(std::string_view name);
void handle(Host& host, PluginCall call);

// What the page's subscriptions are per window label, so a close request
// goes to a page that listens for it. A new page load starts empty.
void forget_listeners(Host& host, const std::string& label);

// The refusal of open_url for a URL outside the scope, or a named program;
// nullopt when it may open.
std::optional<std::string> open_url_refusal(const std::vector<const config::Scope*>& scopes,
                                            std::string_view url, const std::string* with);

}  // namespace platform::plugins
