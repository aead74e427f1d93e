// The link opener: web addresses on the maker's site, and showing a file in
// the file manager. Nothing here goes through a shell.
#include "platform/linux/plugins/opener.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>

#include "base/local_path.h"
#include "platform/linux/plugins/handlers.h"

namespace platform::plugins {

namespace {

// One matching entry is enough. An entry that is not an object, or has no text `url`, matches
// nothing, and an empty list gives false.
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

// Answers the page once the handler started, or fails with its reason.
void launch_answering(std::string uri, const app::Responder& responder, const char* failure) {
    // The responder is copied into the callback, which may run after the caller has returned.
    // `failure` is kept as a bare pointer, so it must point to text that lives as long as the
    // program, such as a string literal.
    launch_default(std::move(uri), [responder, failure](std::optional<std::string> reason) {
        if (reason) {
            // An empty reason is replaced by the caller's fixed text, so the page gets a message
            // even when GIO gave none.
            responder.fail(reason->empty() ? failure : *reason);
        } else {
            responder.answer_json(nullptr);
        }
    });
}

void reveal_fallback(const std::vector<std::string>& paths, const app::Responder& responder);

}  // namespace

namespace {

// Carries the callback through GIO's untyped user-data pointer.
struct Launch {
    LaunchDone done;
};

// Guards replaced_launcher, since launch_default may be called from any thread.
std::mutex launcher_mutex;
Launcher replaced_launcher;

void launch_with_gio(std::string uri, LaunchDone done) {
    auto* launch = new Launch{std::move(done)};
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Takes back the Launch allocated above, so it is freed on both the success and the
            // failure path.
            std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                launch->done(std::nullopt);
            } else {
                launch->done(std::string(error ? error->message : ""));
                g_clear_error(&error);
            }
        },
        launch);
}

}  // namespace

void launch_default(std::string uri, LaunchDone done) {
    Launcher launcher;
    {
        // The launcher is copied under the lock and called after it is released; a launcher that
        // itself calls set_launcher or launch_default would otherwise deadlock.
        std::lock_guard lock(launcher_mutex);
        launcher = replaced_launcher;
    }
    // A replacement runs at once on the calling thread, without the hop to the main loop.
    if (launcher) return launcher(std::move(uri), std::move(done));
    // GIO answers on the thread-default context of the caller: hop to the
    // main loop so that callers on worker threads get their answer too.
    struct Hop {
        std::string uri;
        LaunchDone done;
    };
    // The null context means the default one. On the thread that owns it the function runs
    // immediately, before launch_default returns; from another thread it is normally queued.
    // G_SOURCE_REMOVE makes it run once, which matters because it frees the Hop.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Hop> hop(static_cast<Hop*>(data));
            launch_with_gio(std::move(hop->uri), std::move(hop->done));
            return G_SOURCE_REMOVE;
        },
        new Hop{std::move(uri), std::move(done)});
}

void set_launcher(Launcher launcher) {
    std::lock_guard lock(launcher_mutex);
    replaced_launcher = std::move(launcher);
}

// Pools the entries of all scopes: one allow match anywhere is needed, and one deny match anywhere
// overrides it. Naming a program refuses the call even for an allowed URL, and no scopes at all
// means refusal. For URL U with program P the text is "Not allowed to open url U with P".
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
    launch_answering(*url, call.responder, "the URL could not be opened");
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
        // The first item that fails the check ends the whole call, so either all the paths go on
        // or nothing is shown.
        auto checked = base::check_local_path(item.get<std::string>());
        if (!checked) return (void)call.responder.reject(std::move(checked).error());
        paths.push_back(std::move(*checked));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        // A path that has no URI form is left out of the request but stays in `paths` for the
        // fallback.
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    struct Reveal {
        app::Responder responder;
        std::vector<std::string> paths;
    };
    // Lives on the heap because the D-Bus reply comes after this function has returned. Exactly
    // one side takes it back: the branch without a bus, or the reply callback.
    auto* reveal = new Reveal{call.responder, std::move(paths)};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        // Needed only here: on the other path g_variant_new consumes the builder.
        g_variant_builder_clear(&uris);
        std::unique_ptr<Reveal> owned(reveal);
        reveal_fallback(owned->paths, owned->responder);
        return;
    }
    // The shared session connection would otherwise end the whole program
    // when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Does not block: the page is answered from the callback. An error reply, a missing service or
    // no reply within 5000 ms all end in reveal_fallback.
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
    // Drops only the reference from g_bus_get_sync; the pending call keeps its own.
    g_object_unref(bus);
}

namespace {

// Needs at least one path, which the empty-list check in opener_reveal_item_in_dir ensures, and
// uses only the first. "/home/u/a.txt" opens "/home/u"; "/" has no parent and is opened itself.
void reveal_fallback(const std::vector<std::string>& paths, const app::Responder& responder) {
    GFile* file = g_file_new_for_path(paths.front().c_str());
    GFile* parent = g_file_get_parent(file);
    char* uri = g_file_get_uri(parent ? parent : file);
    g_object_unref(file);
    if (parent) g_object_unref(parent);
    // The URI is copied into a std::string argument here, so it can be freed straight after
    // although the launch may still be running.
    launch_answering(uri, responder, "the folder could not be shown");
    g_free(uri);
}

}  // namespace

}  // namespace platform::plugins
