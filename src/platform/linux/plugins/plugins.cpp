/*
 * Finds a plug-in call's handler by its full command name in one static table and runs it; the
 * handler answers through the responder the call carries. Event subscriptions are counted per
 * window label in a shared map. The count for the close event also drives a flag in the host,
 * switched on by subscribing and off when the last subscription ends or the window's subscriptions
 * are forgotten. The map and the id counter have no lock, so calls must stay on one thread.
 */
#include <array>
#include <map>
#include <mutex>

#include "config/app_config.h"
#include "platform/linux/plugins/handlers.h"

namespace platform::plugins {

namespace {

constexpr std::string_view kCloseRequested = "sw-close-requested";

// Event subscriptions per window label: event name to count.
std::map<std::string, std::map<std::string, int>, std::less<>>& listeners() {
    static std::map<std::string, std::map<std::string, int>, std::less<>> map;
    return map;
}

void answer_null(const PluginCall& call) {
    call.responder.answer_json(nullptr);
}

void window_close(Host& host, PluginCall call) {
    host.request_close(call.label);
    answer_null(call);
}

// Unlike window_close, this does not go through host.request_close.
void window_destroy(Host& host, PluginCall call) {
    // Answered first: the page goes with the window.
    answer_null(call);
    if (call.window) gtk_widget_destroy(GTK_WIDGET(call.window));
}

void window_set_focus(Host&, PluginCall call) {
    if (call.window) gtk_window_present(call.window);
    answer_null(call);
}

void window_set_title(Host&, PluginCall call) {
    const std::string* title = text_arg(call.args, "value");
    if (!title)
        return (void)call.responder.fail("invalid args `value` for command set_title: expected a string");
    // Without a window the call does nothing but is still answered with null, as in the other
    // window commands.
    if (call.window) gtk_window_set_title(call.window, title->c_str());
    answer_null(call);
}

void window_unminimize(Host&, PluginCall call) {
    if (call.window) gtk_window_deiconify(call.window);
    answer_null(call);
}

void event_listen(Host& host, PluginCall call) {
    // Ids count up across all windows and are not stored: event_unlisten works by event name, not
    // by id.
    static std::uint64_t next_id = 1;
    const std::string* event = text_arg(call.args, "event");
    if (!event)
        return (void)call.responder.fail("invalid args `event` for command listen: expected a string");
    // Both lookups create a missing entry, with the count starting at 0, so a first subscription
    // gives 1.
    ++listeners()[call.label][*event];
    if (*event == kCloseRequested) host.set_listens_for_close(call.label, true);
    call.responder.answer_json(next_id++);
}

void event_unlisten(Host& host, PluginCall call) {
    const std::string* event = text_arg(call.args, "event");
    if (!event)
        return (void)call.responder.fail("invalid args `event` for command unlisten: expected a string");
    auto window = listeners().find(call.label);
    if (window != listeners().end()) {
        auto it = window->second.find(*event);
        // Two listens and one unlisten leave a count of 1 and the close flag on; the next unlisten
        // reaches 0, removes the entry and turns the flag off. Unsubscribing from something never
        // subscribed to changes nothing and is still answered with null.
        if (it != window->second.end() && --it->second <= 0) {
            window->second.erase(it);
            if (*event == kCloseRequested) host.set_listens_for_close(call.label, false);
        }
    }
    answer_null(call);
}

void event_emit(Host& host, PluginCall call) {
    const std::string* event = text_arg(call.args, "event");
    if (!event) return (void)call.responder.fail("invalid args `event` for command emit: expected a string");
    // text_arg found a member, so the arguments are known to be an object here. A missing payload
    // is sent as JSON null.
    auto payload = call.args.find("payload");
    host.deliver({}, *event, payload == call.args.end() ? app::Json() : *payload);
    answer_null(call);
}

void event_emit_to(Host& host, PluginCall call) {
    const std::string* event = text_arg(call.args, "event");
    if (!event)
        return (void)call.responder.fail("invalid args `event` for command emit_to: expected a string");
    // The target is a label, or {kind, label} as the page's event API writes it.
    std::string label;
    // Only the label is read from the object form, so {"kind": "k", "label": "main"} and plain
    // "main" reach the same target. Any other shape fails the call before anything is delivered.
    auto target = call.args.find("target");
    if (target != call.args.end() && target->is_string()) {
        label = target->get<std::string>();
    } else if (target != call.args.end() && target->is_object() && target->contains("label") &&
               (*target)["label"].is_string()) {
        label = (*target)["label"].get<std::string>();
    } else {
        return (void)call.responder.fail(
            "invalid args `target` for command emit_to: expected a window label");
    }
    auto payload = call.args.find("payload");
    host.deliver({label}, *event, payload == call.args.end() ? app::Json() : *payload);
    answer_null(call);
}

void app_version(Host&, PluginCall call) {
    call.responder.answer_json(std::string(config::kVersion));
}

using Handler = void (*)(Host&, PluginCall);

// The keys are views of string literals, so they stay valid for the whole program. has_handler and
// handle both read this table, so a command added here is known to both.
const std::map<std::string_view, Handler>& table() {
    static const std::map<std::string_view, Handler> handlers{
        {"plugin:app|version", app_version},
        {"plugin:dialog|message", dialog_message},
        {"plugin:dialog|open", dialog_open},
        {"plugin:dialog|save", dialog_save},
        {"plugin:event|emit", event_emit},
        {"plugin:event|emit_to", event_emit_to},
        {"plugin:event|listen", event_listen},
        {"plugin:event|unlisten", event_unlisten},
        {"plugin:opener|open_url", opener_open_url},
        {"plugin:opener|reveal_item_in_dir", opener_reveal_item_in_dir},
        {"plugin:window|close", window_close},
        {"plugin:window|destroy", window_destroy},
        {"plugin:window|set_focus", window_set_focus},
        {"plugin:window|set_title", window_set_title},
        {"plugin:window|unminimize", window_unminimize},
    };
    return handlers;
}

}  // namespace

// The result points into `args`, so it is valid only while that object lives unchanged. Arguments
// that are not an object, a missing member and a member of another type all give null alike.
const std::string* text_arg(const app::Json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

bool has_handler(std::string_view name) {
    return table().contains(name);
}

void handle(Host& host, PluginCall call) {
    auto it = table().find(call.name);
    if (it == table().end()) {
        // An unknown name is still answered, with status 404, so the page is not left waiting.
        call.responder.fail(app::not_found_text(call.name), 404);
        return;
    }
    it->second(host, std::move(call));
}

void forget_listeners(Host& host, const std::string& label) {
    // An unlisten that arrives after this finds no entry and so cannot disturb the counts.
    listeners().erase(label);
    host.set_listens_for_close(label, false);
}

}  // namespace platform::plugins
