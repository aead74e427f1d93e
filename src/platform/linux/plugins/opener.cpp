// The link opener: web addresses on the maker's site, and showing a file in
// the file manager. Nothing here goes through a shell.
#include <gio/gio.h>

#include <memory>

#include "app/local_path.h"
#include "platform/linux/plugins/handlers.h"

namespace platform::plugins {

namespace {

bool url_matches(const std::vector<nlohmann::json>& entries, std::string_view url) {
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        auto pattern = entry.find("url");
        if (pattern != entry.end() && pattern->is_string() &&
            config::glob_match(pattern->get<std::string>(), url))
            return true;
    }
    return false;
}

struct Launch {
    app::Responder responder;
    const char* failure;  // said when the handler gives no reason
};

// Opens the URI with the system's default handler and answers once it started.
void launch_default(const char* uri, const app::Responder& responder, const char* failure) {
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                launch->responder.answer_json(nullptr);
            } else {
                launch->responder.fail(error ? error->message : launch->failure);
                g_clear_error(&error);
            }
        },
        new Launch{responder, failure});
}

void reveal_fallback(const std::vector<std::string>& paths, const app::Responder& responder);

}  // namespace

std::optional<std::string> open_url_refusal(const std::vector<const config::Scope*>& scopes,
                                            std::string_view url, const std::string* with) {
    bool allowed = false;
    bool denied = false;
    for (const config::Scope* scope : scopes) {
        if (!scope) continue;
        allowed = allowed || url_matches(scope->allow, url);
        denied = denied || url_matches(scope->deny, url);
    }
    if (allowed && !denied && !with) return std::nullopt;
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + *with;
    return text;
}

void opener_open_url(Host&, PluginCall call) {
    const std::string* url = text_arg(call.args, "url");
    if (!url) return (void)call.responder.fail("invalid args `url` for command open_url: expected a string");
    const std::string* with = text_arg(call.args, "with");
    if (auto refusal = open_url_refusal(call.scopes, *url, with)) return (void)call.responder.fail(*refusal);
    launch_default(url->c_str(), call.responder, "the URL could not be opened");
}

// Asks the file manager to show the items (org.freedesktop.FileManager1);
// without one, opens the folder of the first item.
void opener_reveal_item_in_dir(Host&, PluginCall call) {
    std::vector<std::string> paths;
    auto list = call.args.is_object() ? call.args.find("paths") : call.args.end();
    if (list == call.args.end() || !list->is_array() || list->empty()) {
        return (void)call.responder.fail(
            "invalid args `paths` for command reveal_item_in_dir: expected a list of paths");
    }
    for (const auto& item : *list) {
        if (!item.is_string()) {
            return (void)call.responder.fail(
                "invalid args `paths` for command reveal_item_in_dir: expected a list of paths");
        }
        auto checked = app::check_local_path(item.get<std::string>());
        if (!checked) return (void)call.responder.reject(std::move(checked).error());
        paths.push_back(std::move(*checked));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    struct Reveal {
        app::Responder responder;
        std::vector<std::string> paths;
    };
    auto* reveal = new Reveal{call.responder, std::move(paths)};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        g_variant_builder_clear(&uris);
        std::unique_ptr<Reveal> owned(reveal);
        reveal_fallback(owned->paths, owned->responder);
        return;
    }
    // The shared session connection would otherwise end the whole program
    // when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                reveal->responder.answer_json(nullptr);
            } else {
                g_clear_error(&error);
                reveal_fallback(reveal->paths, reveal->responder);
            }
        },
        reveal);
    g_object_unref(bus);
}

namespace {

void reveal_fallback(const std::vector<std::string>& paths, const app::Responder& responder) {
    GFile* file = g_file_new_for_path(paths.front().c_str());
    GFile* parent = g_file_get_parent(file);
    char* uri = g_file_get_uri(parent ? parent : file);
    g_object_unref(file);
    if (parent) g_object_unref(parent);
    launch_default(uri, responder, "the folder could not be shown");
    g_free(uri);
}

}  // namespace

}  // namespace platform::plugins
