/*
 * Answers page requests for the app's own scheme out of the asset table. on_request copies what a
 * lookup needs into a Job and pushes it to a small thread pool; serve_on_worker fills in the
 * response; finish_on_main hands it to WebKit and frees the Job. The pool is created by the first
 * request and shared through g_pool. stop_asset_workers belongs after the main loop has ended,
 * since it blocks until running lookups are done.
 */
#include "platform/linux/asset_scheme.h"

#include <libsoup/soup.h>

#include <mutex>

#include "assets/serve.h"
#include "log/log.h"

namespace platform {
namespace {

// Deleted by the destroy callback passed in register_asset_scheme. It holds pointers only, so the
// table and policy are not kept alive by it.
struct Server {
    const assets::AssetTable* table;
    const config::Csp* policy;
};

// One request on its way: the request object is only carried by the worker,
// never touched there.
struct Job {
    const Server* server;
    WebKitURISchemeRequest* request;
    std::string url;
    std::string origin;
    bool head = false;
    assets::Response response;
};

// Guards g_pool, which is null before the first request and again after the stop.
std::mutex g_pool_mutex;
GThreadPool* g_pool = nullptr;

gboolean finish_on_main(gpointer data) {
    auto* job = static_cast<Job*>(data);
    auto& r = job->response;
    // A HEAD answer keeps its status, type and headers but carries no bytes. Otherwise the body is
    // copied, so deleting the Job cannot pull it from under the stream.
    GBytes* bytes = job->head ? g_bytes_new(nullptr, 0) : g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    // The header map alone leaves the type unset for WebKit: set both.
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(job->request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(job->request);
    delete job;
    return G_SOURCE_REMOVE;
}

void serve_on_worker(gpointer data, gpointer) {
    auto* job = static_cast<Job*>(data);
    job->response = assets::serve(*job->server->table, *job->server->policy, job->url, job->origin);
    g_main_context_invoke(nullptr, finish_on_main, job);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* server = static_cast<const Server*>(data);
    // The extra reference keeps the request alive after this callback returns; finish_on_main
    // drops it.
    auto* job = new Job{server, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}, {}, false, {}};
    job->url = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    job->head = method && g_ascii_strcasecmp(method, "HEAD") == 0;
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (const char* page = webkit_web_view_get_uri(view)) job->origin = origin_of(page);
    }
    // Reached without a view, or when the page's address has no "://".
    if (job->origin.empty()) job->origin = std::string(config::kAppOrigin);
    std::lock_guard lock(g_pool_mutex);
    if (!g_pool) g_pool = g_thread_pool_new(serve_on_worker, nullptr, 4, FALSE, nullptr);
    g_thread_pool_push(g_pool, job, nullptr);
}

}  // namespace

std::string origin_of(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    auto path = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path));
}

void register_secure_scheme(WebKitWebContext* context, const char* scheme) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table,
                           const config::Csp& policy) {
    auto* server = new Server{&table, &policy};
    std::string scheme(config::kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, server,
                                           [](gpointer p) { delete static_cast<Server*>(p); });
    register_secure_scheme(context, scheme.c_str());
}

void stop_asset_workers() {
    GThreadPool* pool = nullptr;
    {
        // Only the swap is done under the lock; the wait for the workers happens outside it.
        std::lock_guard lock(g_pool_mutex);
        pool = g_pool;
        g_pool = nullptr;
    }
    // Queued lookups are dropped; running ones finish. Their answers are
    // posted to a loop that no longer runs.
    if (pool) g_thread_pool_free(pool, TRUE, TRUE);
}

}  // namespace platform
