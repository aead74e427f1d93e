/*
 * Carries the calls pages make to the app, and the app's events back to the pages. WebKit hands a
 * request to Channel::gate, where decide judges it before its body is read. A passed call becomes
 * an Incoming that moves through read_body, route and deliver_body to a plugin, an app command or
 * an automation reply; the answer returns through sink_for and finish. Answers and events are
 * posted to the main thread, where WebKit is used. Attach a view before its page loads, because
 * the key that decide demands reaches the page through the injected script.
 */
#include "platform/linux/ipc_scheme.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <new>

#include "app/option_header.h"
#include "app/runtime.h"
#include "base/json_strict.h"
#include "config/app_config.h"
#include "log/log.h"
#include "platform/linux/asset_scheme.h"
#include "platform/linux/user_script_js.h"

namespace platform::ipc {

namespace {

constexpr std::string_view kTarget = "sorrelwick::ipc";
// Size of one read, and of the buffer each call holds while its body comes in: 1 MiB.
constexpr gsize kChunk = 1 << 20;
// Room made up front for a length hint, at most: a page could ask for 2 GiB
// per call and end the process. Beyond it the body grows as data comes.
constexpr std::uint64_t kMaxReserve = 8ull << 20;
// JSON bodies larger than this are parsed on a worker, so one large call
// never holds the main thread (and every other call) up.
constexpr std::size_t kParseOnMainMax = 64 * 1024;
constexpr const char* kOutOfMemory = "out of memory for this call";

// Turns 32 random bytes into 64 hex digits, high half first: the byte 0xA7 becomes "a7". The
// constructor calls this once, so all views attached to a channel share one key.
std::string make_key() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        // Without a key no page could call; that is a broken system.
        std::fputs("no random bytes for the IPC key\n", stderr);
        std::abort();
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned char b : raw) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    // A plain memset of an array about to go out of scope could be optimised away; this call is
    // not.
    OPENSSL_cleanse(raw, sizeof raw);
    return key;
}

// A missing header arrives as null and fails. The sizes must agree before the compare, which reads
// expected.size() bytes from both; its running time does not tell where the first difference lies.
bool key_matches(std::string_view expected, const std::string* given) {
    return given && given->size() == expected.size() &&
           CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

// A call refused at the gate goes to the log file and to standard error: a
// page that keeps knocking without the key should be visible in both.
void note_refusal(const std::string& text) {
    logging::warn(kTarget, text);
    std::fprintf(stderr, "sorrelwick: %s\n", text.c_str());
}

// A text shorter than the prefix is no match: substr stops at the end of the text, and the compare
// then fails.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// WebKit objects are released on the main thread only, whichever thread
// drops the last handle.
struct RequestRef {
    // Owns one reference to the request. Incoming and the answer sink share it through a
    // shared_ptr, so the request lives until the last of them is gone.
    WebKitURISchemeRequest* request;
    explicit RequestRef(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~RequestRef() {
        // The raw pointer is passed, not this: the callback may run after the struct has been
        // destroyed.
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                g_object_unref(data);
                return G_SOURCE_REMOVE;
            },
            request);
    }
};

// The page's origin and this scheme differ, so the browser treats the call as cross-origin.
// Without the first header the page could not read the answer at all; without the second its
// script could not see kReplyHeader, which names the kind of answer.
void add_cors(SoupMessageHeaders* headers) {
    const std::string origin(config::kAppOrigin);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", std::string(kReplyHeader).c_str());
}

// Maps the answer's form to a status, a content type and the kind sent in kReplyHeader. A
// rejection is still JSON, told from a result by status 400 and its kind; a failure is plain text
// with the status it brings along.
void finish_answer(WebKitURISchemeRequest* request, app::Answer answer) {
    int status = 200;
    const char* type = "application/json";
    const char* kind = "json";
    app::Bytes data;
    switch (answer.form) {
        case app::Answer::Form::Json:
            data.assign(answer.text.begin(), answer.text.end());
            break;
        case app::Answer::Form::Bytes:
            type = "application/octet-stream";
            kind = "bytes";
            data = std::move(answer.bytes);
            break;
        case app::Answer::Form::Rejection:
            status = 400;
            kind = "rejection";
            data.assign(answer.text.begin(), answer.text.end());
            break;
        case app::Answer::Form::Failure:
            status = answer.status;
            type = "text/plain;charset=utf-8";
            kind = "text";
            data.assign(answer.text.begin(), answer.text.end());
            break;
    }
    // The answer's bytes are handed to WebKit without a copy.
    auto* owned = new app::Bytes(std::move(data));
    const gint64 length = static_cast<gint64>(owned->size());
    // From here the GBytes owns the vector, and its free function deletes it. The stream keeps its
    // own reference to the GBytes, so the unref below leaves the data alive until WebKit is done
    // with the stream.
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<app::Bytes*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The content type must be set here: the header map alone is not used.
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors(headers);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, std::string(kReplyHeader).c_str(), kind);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// An answer that cannot be built for want of memory fails that call only.
void finish(WebKitURISchemeRequest* request, app::Answer answer) {
    try {
        finish_answer(request, std::move(answer));
    } catch (const std::bad_alloc&) {
        // What can throw in finish_answer comes before the request is finished there, so this is
        // the request's only completion. The text is a literal, as there may be no memory to build
        // a string.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NO_SPACE, kOutOfMemory);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

// Answers the browser's question whether the page may send its POST. The "*" admits the channel's
// own headers, such as the key and the length hint; without it the browser would never send the
// real call.
void finish_preflight(WebKitURISchemeRequest* request) {
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors(headers);
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// The returned sink may be called from any thread and long after the request callback has
// returned: it keeps the request alive by its shared reference and posts the answer to the main
// thread.
app::AnswerSink sink_for(WebKitURISchemeRequest* request) {
    auto ref = std::make_shared<RequestRef>(request);
    return [ref](app::Answer answer) {
        struct Job {
            std::shared_ptr<RequestRef> ref;
            app::Answer answer;
        };
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                // Takes the Job back into ownership, so it is freed, and its hold on the request
                // dropped, once the answer is sent.
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                finish(job->ref->request, std::move(job->answer));
                return G_SOURCE_REMOVE;
            },
            new Job{ref, std::move(answer)});
    };
}

// Copies names and values, as the call outlives the callback that lent the headers. A header sent
// twice gives two entries; null gives an empty list.
app::Headers copy_headers(SoupMessageHeaders* headers) {
    app::Headers out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<app::Headers*>(data)->emplace_back(name, value);
        },
        &out);
    return out;
}

// Parameters and the blanks before them are cut off, so "application/json ; charset=utf-8" counts
// as JSON. Without a type the answer is no, and route passes the body on as raw bytes.
bool is_json_type(const std::string* type) {
    if (!type) return false;
    std::string_view t(*type);
    const auto semicolon = t.find(';');
    if (semicolon != std::string_view::npos) t = t.substr(0, semicolon);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t == "application/json";
}

}  // namespace

// One call that passed the gate, with all it needs until it is answered. A unique_ptr hands it
// from step to step, so a single step owns it at a time.
struct Channel::Incoming {
    Channel* channel = nullptr;
    std::shared_ptr<RequestRef> ref;
    std::string name;
    app::Headers headers;
    std::optional<std::string> label;
    // Weak, because the view may be destroyed while the body is read or parsed. A GWeakRef must
    // stay at its address once set, one more reason to move the pointer and not the struct.
    GWeakRef view;
    Route route = Route::Command;
    std::vector<const config::Scope*> scopes;
    app::Bytes body;
    // Holds one chunk during reading; read_body makes it and frees it when the last read is done.
    std::unique_ptr<std::uint8_t[]> buffer;

    Incoming() { g_weak_ref_init(&view, nullptr); }
    ~Incoming() { g_weak_ref_clear(&view); }
};

Channel::Channel(app::AppHandle& app, const config::AccessRules& rules, bool automation, Hooks hooks)
    : app_(app), rules_(rules), automation_(automation), hooks_(std::move(hooks)), key_(make_key()) {}

Channel::~Channel() {
    // The sink set in register_on captures this, so it has to go before the channel does.
    app_.set_event_sink({});
}

void Channel::register_on(WebKitWebContext* context) {
    // WebKit gets the bare this and no destroy callback: the channel must outlive the requests of
    // this context.
    webkit_web_context_register_uri_scheme(context, kScheme, &Channel::on_request, this, nullptr);
    register_secure_scheme(context, kScheme);
    // Events may be raised on any thread, while deliver uses web views. So the target, name and
    // payload are packed into a Job and handed to the main thread.
    app_.set_event_sink([this](const app::EventTarget& target, std::string name, app::Json payload) {
        struct Job {
            Channel* channel;
            app::EventTarget target;
            std::string name;
            app::Json payload;
        };
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                std::unique_ptr<Job> job(static_cast<Job*>(data));
                job->channel->deliver(job->target, job->name, job->payload);
                return G_SOURCE_REMOVE;
            },
            new Job{this, target, std::move(name), std::move(payload)});
    });
}

void Channel::attach(WebKitWebView* view, const std::string& label) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const std::string source = user_script(label, key_, automation_);
    // Together with the top-frame setting below, this pattern limits the script, and the key
    // inside it, to the app's own top-level pages. Pages of other origins and embedded frames get
    // neither.
    const std::string pattern = std::string(config::kAppOrigin) + "/*";
    // WebKit expects a list that ends in a null pointer.
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    struct Attached {
        Channel* channel;
        std::string label;
    };
    // The handler lives as long as the signal connection, so it gets its own copy of the label.
    // The closure's destroy callback deletes that copy.
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            // A new page starts without subscriptions.
            if (event != WEBKIT_LOAD_COMMITTED) return;
            auto* a = static_cast<Attached*>(data);
            plugins::forget_listeners(*a->channel, a->label);
        }),
        new Attached{this, label}, [](gpointer data, GClosure*) { delete static_cast<Attached*>(data); },
        GConnectFlags(0));
}

void Channel::request_close(const std::string& label) {
    // Hooks are optional; one left empty makes the call do nothing.
    if (hooks_.request_close) hooks_.request_close(label);
}

void Channel::set_listens_for_close(const std::string& label, bool on) {
    if (hooks_.set_listens_for_close) hooks_.set_listens_for_close(label, on);
}

void Channel::emit_close_requested(const std::string& label) {
    // Goes only to the window with this label, as an event with a null payload.
    deliver({label}, "sw-close-requested", nullptr);
}

// Runs the event's script in the matching views; a target without a label matches all of them.
// Call it on the main thread, as the sink from register_on does.
void Channel::deliver(const app::EventTarget& target, const std::string& name, const app::Json& payload) {
    if (!hooks_.views) return;
    std::string script;
    for (const auto& [label, view] : hooks_.views()) {
        if (target.label && *target.label != label) continue;
        // Only our own pages; a page elsewhere never sees our events.
        const char* uri = webkit_web_view_get_uri(view);
        // The address is null until a view has loaded something.
        if (!uri || !is_app_uri(uri)) continue;
        // Built for the first view that qualifies and reused for the others, so a large payload is
        // turned into text once, or not at all when no view wants it.
        if (script.empty()) script = event_script(name, payload);
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

void Channel::on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Channel*>(self)->gate(request);
}

// Decides from plain values, without touching WebKit, so it can be run without a web view. The
// order matters: method and address, the key, the calling page, and only then what the command
// itself allows. The kind becomes Pass at the very end, after the last check that can refuse.
GateDecision decide(const GateRequest& request, std::string_view key, const config::AccessRules& rules,
                    bool automation) {
    GateDecision d;
    // Fills in the decision being built and leaves its other fields alone, so a note set
    // beforehand still reaches the log.
    auto refuse = [&d](std::string text, int status) -> GateDecision& {
        d.kind = GateDecision::Kind::Refuse;
        d.answer = app::Answer::failure(std::move(text), status);
        return d;
    };
    // Comes before the key check because a preflight only names the custom headers the page wants
    // to send; it does not carry their values.
    if (request.method == "OPTIONS") {
        d.kind = GateDecision::Kind::Preflight;
        return d;
    }
    if (request.method != "POST") return refuse("IPC calls are POST requests", 400);
    if (!starts_with(request.uri, "ipc://localhost/")) return refuse("unknown IPC address", 400);
    std::string_view path = request.path;
    // WebKit's path starts with a slash, and special characters come escaped:
    // "/plugin%3Adialog%7Copen" becomes "plugin:dialog|open". This happens ahead of the key check
    // so that the note on a dropped call can name the command.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto decoded = app::percent_decode(path);
    if (!decoded) return refuse("invalid command name: " + decoded.error().to_string(), 400);
    d.name = std::move(*decoded);
    const std::string& name = d.name;

    // A Drop differs from a Refuse: gate ends the request with a network error, so the caller sees
    // neither a status nor a text.
    if (!key_matches(key, app::find_header(request.headers, kKeyHeader))) {
        d.kind = GateDecision::Kind::Drop;
        d.note = "IPC call " + name + " without the invoke key dropped";
        return d;
    }
    const std::string* origin = app::find_header(request.headers, "Origin");
    // Two sources have to agree. The address is that of the view's top page, while the Origin
    // header names the frame that calls; a foreign frame inside one of our pages passes the first
    // test and fails the second. A request without the header is judged by its page alone.
    if (!request.page || !is_app_uri(*request.page) || (origin && *origin != config::kAppOrigin)) {
        d.note = "refused " + name + " from " + (request.page ? std::string(*request.page) : "no page") +
                 (origin ? " (Origin " + *origin + ")" : "");
        return refuse(app::not_allowed_text(name), 403);
    }

    const std::string label = request.label.value_or("");
    if (starts_with(name, "plugin:")) {
        auto grants = rules.resolve(name, label, label, config::PageOrigin{});
        // Asked before the handler lookup, so a command the window may not use gets 403 whether or
        // not it exists.
        if (grants.empty()) return refuse(app::not_allowed_text(name), 403);
        if (!plugins::has_handler(name)) return refuse(app::not_found_text(name), 404);
        // Grants without a scope add nothing, so the list may be shorter than the grants, or
        // empty.
        for (const config::CommandGrant* grant : grants) {
            if (grant->scope) d.scopes.push_back(rules.scope(*grant->scope));
        }
        d.route = Route::Plugin;
    } else if (automation && name == kEchoCommand) {
        d.route = Route::Echo;
    } else if (automation && name == kWindowsCommand) {
        d.route = Route::Windows;
    } else if (automation && name == kPanelAnswersCommand) {
        d.route = Route::PanelAnswers;
    } else if (!app::find_command(name)) {
        // Names of the automation commands end up here too when automation is off, and count as
        // unknown unless the app has a command of that name. A known app command leaves the route
        // at its default.
        return refuse(app::not_found_text(name), 404);
    }
    d.kind = GateDecision::Kind::Pass;
    return d;
}

void Channel::gate(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // The caller, from WebKit alone.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    app::Headers headers = copy_headers(webkit_uri_scheme_request_get_http_headers(request));
    // A method WebKit does not report is taken as GET, which decide refuses. The window label
    // comes from the hook and the view, not from anything the page sent.
    GateRequest seen{method ? method : "GET",
                     webkit_uri_scheme_request_get_uri(request),
                     raw_path ? raw_path : "",
                     headers,
                     page ? std::optional<std::string_view>(page) : std::nullopt,
                     view && hooks_.window_label ? hooks_.window_label(view) : std::nullopt};
    GateDecision d = decide(seen, key_, rules_, automation_);
    if (d.note) note_refusal(*d.note);
    switch (d.kind) {
        case GateDecision::Kind::Preflight:
            return finish_preflight(request);
        case GateDecision::Kind::Drop: {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "invalid invoke key");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        case GateDecision::Kind::Refuse:
            return finish(request, std::move(d.answer));
        case GateDecision::Kind::Pass:
            break;
    }

    // Reading is asynchronous, so from here on the call must own what it uses: its own reference
    // to the request, and the name, label and headers moved out of the locals. The headers are
    // moved only now because decide had to read them first.
    auto incoming = std::make_unique<Incoming>();
    incoming->channel = this;
    incoming->route = d.route;
    incoming->scopes = std::move(d.scopes);
    incoming->ref = std::make_shared<RequestRef>(request);
    incoming->name = std::move(d.name);
    incoming->label = std::move(seen.label);
    incoming->headers = std::move(headers);
    // The view is not null here: decide passes only calls that have a page, and the page's address
    // came from the view.
    g_weak_ref_set(&incoming->view, view);
    if (const std::string* hint = app::find_header(incoming->headers, kLengthHeader)) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(hint->c_str(), &end, 10);
        // Only a hint for reserving room; the bytes read decide the real size. "5000000" reserves
        // that many bytes, "4000000000" is cut to 8388608, and "12x" reserves nothing because the
        // parse stops at the x.
        if (end && *end == '\0')
            incoming->body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxReserve)));
    }
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    // A call without a body goes straight on, with zero bytes.
    if (!stream) return route(std::move(incoming));
    read_body(std::move(incoming), stream);
}

// Reads the body chunk by chunk without blocking the main loop. next starts one read and done
// receives it, appends the bytes and calls next again, until a read returns 0 for the end or a
// negative number for an error. A 2.5 MiB body takes at least three reads with data and a final
// one that returns 0. Takes over the caller's reference to the stream.
void Channel::read_body(std::unique_ptr<Incoming> incoming, GInputStream* stream) {
    // Refused calls never get here, so the counter shows only bodies of calls that passed the
    // gate.
    bodies_read_.fetch_add(1);
    incoming->buffer = std::make_unique<std::uint8_t[]>(kChunk);
    struct Reading {
        std::unique_ptr<Incoming> incoming;
        GInputStream* stream;
        static void next(Reading* r) {
            g_input_stream_read_async(r->stream, r->incoming->buffer.get(), kChunk, G_PRIORITY_DEFAULT,
                                      nullptr, &Reading::done, r);
        }
        static void done(GObject*, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Reading*>(data);
            GError* error = nullptr;
            const gssize n = g_input_stream_read_finish(r->stream, result, &error);
            bool out_of_memory = false;
            if (n > 0) {
                auto& body = r->incoming->body;
                try {
                    body.insert(body.end(), r->incoming->buffer.get(), r->incoming->buffer.get() + n);
                    // The next read now owns r; it must not be touched after this call.
                    return next(r);
                } catch (const std::bad_alloc&) {
                    out_of_memory = true;
                }
            }
            // Reading has ended one way or another, so ownership returns to a smart pointer and
            // the exits below all free the state.
            std::unique_ptr<Reading> owned(r);
            g_input_stream_close(r->stream, nullptr, nullptr);
            g_object_unref(r->stream);
            // Gives the 1 MiB back before the body is parsed and the command runs.
            r->incoming->buffer.reset();
            if (out_of_memory) {
                // The swap releases the memory, where clear() would keep the capacity; building
                // the answer below needs some of it.
                app::Bytes().swap(r->incoming->body);
                finish(r->incoming->ref->request, app::Answer::failure(kOutOfMemory));
                return;
            }
            if (n < 0) {
                std::string text = std::string("the request body could not be read: ") +
                                   (error ? error->message : "unknown error");
                // Cleared only now, because the text above copies the message out of it.
                g_clear_error(&error);
                finish(r->incoming->ref->request, app::Answer::failure(std::move(text)));
                return;
            }
            // Fetched first, since the move on the next line empties r->incoming.
            Channel* channel = r->incoming->channel;
            channel->route(std::move(r->incoming));
        }
    };
    // No local owner is left: the pending read holds the pointer, and done takes it back.
    Reading::next(new Reading{std::move(incoming), stream});
}

namespace {

// Nothing when memory ran out: the call then fails alone.
std::optional<app::Body> parse_body(app::Bytes& bytes) {
    try {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Malformed JSON is not a failure at this point. It becomes a body carrying the parser's
        // message, and the call goes on to its route.
        auto parsed = base::json::parse_strict(text);
        app::Body body = parsed ? app::Body::json(std::move(parsed).value())
                                : app::Body::bad_json(parsed.error().to_string());
        // Frees the raw text as soon as the body is built, so a large call does not hold both
        // during the command. text points into these bytes and is dead from here on.
        app::Bytes().swap(bytes);
        return body;
    } catch (const std::bad_alloc&) {
        app::Bytes().swap(bytes);
        return std::nullopt;
    }
}

}  // namespace

// Picks one of three ways to deliver_body: raw bytes as they are, small JSON parsed on the spot,
// and larger JSON by way of a worker. A body of 65536 bytes is still parsed here; 65537 bytes go
// to the worker.
void Channel::route(std::unique_ptr<Incoming> incoming) {
    const bool json = is_json_type(app::find_header(incoming->headers, "Content-Type"));
    if (!json) {
        // Taken out first, since incoming itself is given away on the next line.
        app::Body body = app::Body::bytes(std::move(incoming->body));
        return deliver_body(std::move(incoming), std::move(body));
    }
    if (incoming->body.size() <= kParseOnMainMax) {
        auto body = parse_body(incoming->body);
        if (!body) return finish(incoming->ref->request, app::Answer::failure(kOutOfMemory));
        return deliver_body(std::move(incoming), std::move(*body));
    }
    // The parse goes to a worker; the call goes on on the main thread, where
    // WebKit objects and the dispatcher's main-thread commands belong.
    struct Parsing {
        Channel* channel;
        std::unique_ptr<Incoming> incoming;
        std::optional<app::Body> body;
    };
    // Passed on as a raw pointer: the worker fills in body and then gives the struct to the
    // main-thread callback, which frees it. The two never use it at the same time, so it needs no
    // lock.
    auto* parsing = new Parsing{this, std::move(incoming), std::nullopt};
    app::runtime::Runtime::shared().spawn([parsing] {
        parsing->body = parse_body(parsing->incoming->body);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                // Takes ownership on the main thread, so the call and its weak reference to the
                // view are cleaned up here and not on the worker.
                std::unique_ptr<Parsing> done(static_cast<Parsing*>(data));
                if (!done->body)
                    finish(done->incoming->ref->request, app::Answer::failure(kOutOfMemory));
                else
                    done->channel->deliver_body(std::move(done->incoming), std::move(*done->body));
                return G_SOURCE_REMOVE;
            },
            parsing);
    });
}

// Last step of a call, run on the main thread. The responder carries a sink that holds the
// request, so a route may move it away and answer long after this method has returned.
void Channel::deliver_body(std::unique_ptr<Incoming> incoming, app::Body body) {
    app::Responder responder(incoming->name, sink_for(incoming->ref->request));

    switch (incoming->route) {
        case Route::Echo: {
            // Bytes come back as they were sent; a call with any other body gets the process's
            // peak memory instead.
            if (body.is_bytes()) {
                responder.answer_bytes(body.take_bytes());
            } else {
                responder.answer_json(app::Json{{"vmHwmKiB", peak_rss_kib()}});
            }
            return;
        }
        case Route::Windows:
            responder.answer_json(hooks_.automation_windows ? hooks_.automation_windows()
                                                            : app::Json::array());
            return;
        case Route::PanelAnswers: {
            const app::Json* args = body.json_value();
            // find is used only on an object; otherwise the iterator is a placeholder. The test
            // below looks at args first, so the placeholder is never compared.
            const auto answers =
                args && args->is_object() ? args->find("answers") : app::Json::const_iterator();
            if (!args || !args->is_object() || answers == args->end() || !answers->is_array()) {
                responder.fail("invalid args `answers`: expected an array");
                return;
            }
            // Added behind what is already queued. {"answers": ["/tmp/a.pdf", null]} gives the
            // next panel call the path and the one after it null.
            for (const auto& answer : *answers) panel_answers_.push_back(answer);
            responder.answer_json(nullptr);
            return;
        }
        case Route::Plugin: {
            // Under automation a queued answer stands in for the file panel;
            // the access rules were checked for the panel all the same.
            if (automation_ && !panel_answers_.empty() &&
                (incoming->name == "plugin:dialog|open" || incoming->name == "plugin:dialog|save")) {
                // Each panel call uses up one answer, oldest first. With the queue empty, the call
                // goes on to the plugin like any other.
                app::Json answer = std::move(panel_answers_.front());
                panel_answers_.pop_front();
                responder.answer_json(std::move(answer));
                return;
            }
            // Yields a strong reference, or null if the view is gone. It keeps the view alive
            // while the plugin is being called, and the unref after plugins::handle gives it back.
            auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&incoming->view));
            if (!view) {
                responder.fail("the calling web view is gone");
                return;
            }
            const app::Json* args = body.json_value();
            // For a view outside a window GTK returns the topmost widget, possibly the view
            // itself, so the type is checked and the plugin gets a null window in that case.
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
            plugins::PluginCall call{
                .name = incoming->name,
                .args = args && args->is_object() ? *args : app::Json::object(),
                .view = view,
                .window = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                .label = incoming->label.value_or(""),
                .scopes = std::move(incoming->scopes),
                .responder = std::move(responder),
            };
            plugins::handle(*this, std::move(call));
            g_object_unref(view);
            return;
        }
        case Route::Command: {
            app::Request request{
                incoming->name, {std::move(body), std::move(incoming->headers)}, {}, std::move(responder)};
            if (incoming->label) request.caller.window = app::CallingWindow{*incoming->label};
            // Copied because the request is moved away on the next line and the failure text still
            // needs the name.
            const std::string name = request.name;
            if (!app::dispatch(app_, std::move(request))) {
                finish(incoming->ref->request, app::Answer::failure(app::not_found_text(name), 404));
            }
            return;
        }
    }
}

std::string js_literal(const app::Json& value) {
    const std::string json = app::compact_json(value);
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the two remaining bytes of the separator; the loop's own step passes the
            // first.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The leading test makes the script do nothing on a page that lacks the channel object. The name
// "saved" with payload {"n":1} gives
// window.__swChannel&&window.__swChannel.dispatch("saved",{"n":1});
std::string event_script(std::string_view name, const app::Json& payload) {
    return "window.__swChannel&&window.__swChannel.dispatch(" + js_literal(std::string(name)) + "," +
           js_literal(payload) + ");";
}

// Calls the function text in kUserScript with the window's settings as its argument. The result
// contains the key in plain text, so it must go only where attach sends it.
std::string user_script(std::string_view label, std::string_view key, bool automation) {
    const app::Json config{
        {"label", std::string(label)}, {"key", std::string(key)}, {"automation", automation}};
    return std::string(kUserScript) + "(" + js_literal(config) + ");";
}

bool is_app_uri(std::string_view uri) {
    const std::string_view origin = config::kAppOrigin;
    if (!starts_with(uri, origin)) return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}

// Reads the process's peak resident memory from the kernel's status file. In "VmHWM:   51200 kB"
// the six characters of the label are skipped, strtoull passes over the blanks and stops after the
// digits, giving 51200. Returns 0 if the file or the line is missing.
std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace platform::ipc
