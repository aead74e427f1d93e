// The command channel in real WebKit views on a private X server: the gate,
// the answer forms, events, the plug-in handlers and the window state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "app/dispatch.h"
#include "app/state.h"
#include "config/access_rules.h"
#include "log/log.h"
#include "platform/linux/asset_scheme.h"
#include "platform/linux/ipc_scheme.h"
#include "platform/linux/plugins/install.h"
#include "platform/linux/plugins/window_state.h"
#include "support/temp_dir.h"
#include "windows/windows.h"

using app::Json;
namespace fs = std::filesystem;

namespace {

// A helper process that prints one line (a display number, a bus address)
// on the descriptor it is given, and is ended with the test binary.
class Helper {
  public:
    // Starts the program and blocks until it has written one line, closed the descriptor or failed
    // to start. The caller can tell success by a line that is not empty.
    Helper(std::vector<std::string> argv, const std::string& fd_flag) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        // If fork fails, pid_ stays negative: the child branch is skipped, nothing is read and the
        // line remains empty.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // Ends with the test, and holds none of its output pipes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Replaces the three standard streams. The write end of the pipe keeps its own number
            // and stays open across exec, because pipe() sets no close-on-exec flag.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<std::string> args = argv;
            // "-displayfd N" or "--print-address=N"
            if (fd_flag.back() == '=') {
                // The number is the same in the child as in the parent, so it can be passed as
                // text. With descriptor 7 this gives "--print-address=7".
                args.push_back(fd_flag + std::to_string(fds[1]));
            } else {
                args.push_back(fd_flag);
                args.push_back(std::to_string(fds[1]));
            }
            // execvp wants mutable pointers and a null at the end. They point into args, so args
            // must not change from here on.
            std::vector<char*> raw;
            for (auto& a : args) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // Read one byte at a time so nothing past the newline is taken. The parent has already
        // closed its write end, so a child whose exec fails brings end of file here instead of
        // blocking for ever.
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
        ::close(fds[0]);
    }
    // No kill here: ending the bus while GLib still holds connections to it
    // would raise SIGTERM in this process. The helper gets its signal when
    // the test process has gone (PR_SET_PDEATHSIG).
    ~Helper() = default;
    // Without its newline. Empty when the pipe, the fork or the program failed.
    const std::string& line() const { return line_; }

  private:
    // Stays -1 when the pipe could not be made, as the constructor returns before the fork.
    pid_t pid_ = -1;
    std::string line_;
};

// Prepares the display, the bus and GTK once per process and remembers the outcome, so each later
// test gets the same answer without starting new servers. False makes the tests skip.
bool display_ready() {
    static bool ready = [] {
        // Always its own X server and session bus, never the desktop's: the
        // dialogs would open there, and the test plays the file manager,
        // whose bus name the desktop's own holds.
        ::unsetenv("WAYLAND_DISPLAY");
        // With -displayfd the server picks a free display number itself and reports it once it
        // accepts connections, which avoids both clashes and a wait loop.
        static Helper xvfb({"Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                           "-displayfd");
        // No number means that Xvfb is not installed or did not start. DISPLAY is left as it was,
        // and GTK is never initialised on it from here.
        if (xvfb.line().empty()) return false;
        ::setenv("DISPLAY", (":" + xvfb.line()).c_str(), 1);
        // Its socket in the test's own temporary folder, not the machine's.
        static Helper bus({"dbus-daemon", "--session", "--nofork",
                           "--address=unix:tmpdir=" + fs::temp_directory_path().string()},
                          "--print-address=");
        // Without a private bus the inherited address is removed, so nothing falls back to the
        // desktop's.
        if (bus.line().empty()) {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.line().c_str(), 1);
            // The bus ends before the test binary does.
            if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                // GLib sets exit-on-close on the connection that g_bus_get_sync returns, and would
                // raise SIGTERM in the test when the bus goes away.
                g_dbus_connection_set_exit_on_close(c, FALSE);
                g_object_unref(c);
            }
        }
        ::setenv("GTK_OVERLAY_SCROLLING", "0", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // Comes last because it reads the environment set above. The _check form reports a display
        // that cannot be opened, where gtk_init would end the process.
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ready;
}

// Spins the main loop until `done` or the time is up.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // A steady clock, so a change of the system time cannot cut the wait short or prolong it. A
    // predicate that is never true turns the function into "run the loop for this long", which
    // several tests use to let pending work settle.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The predicate runs up to twice per turn and may itself spin the loop, as those that call
    // Rig::run do. It must therefore be harmless to repeat.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // FALSE means do not block: with no event pending, a blocking call would sleep past the
        // time limit.
        g_main_context_iteration(nullptr, FALSE);
        // Asked again so that a wait that has just ended does not sleep. Otherwise the pause
        // leaves the processor to the worker threads and WebKit's processes.
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    // Static because the stream reads this memory in place, without a copy, possibly after the
    // function has returned. The "- 1" below leaves out the terminating zero.
    static const char kPage[] = "<!doctype html><html><body><a id=l>x</a></body></html>";
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    // Drops this function's reference; the request holds its own for as long as it reads.
    g_object_unref(stream);
}

struct Rig {
    // Declared first, since the handle refers to it and members are destroyed in reverse order.
    // The test with a view destroyed mid-task relies on there being a single blocking worker.
    app::runtime::Runtime runtime{2, 1};
    app::AppHandle handle{runtime};
    config::AccessRules rules = config::make_access_rules("sorrelwick.example");
    // The views the channel may regard as windows. Keyed by view, so two views can carry the same
    // label, which the foreign page test uses.
    std::map<WebKitWebView*, std::string> labels;
    // The last state the channel reported for each label. Reading a label that was never reported
    // yields false and adds an entry.
    std::map<std::string, bool> listens_for_close;
    // Labels in the order the channel asked for a close; the windows themselves stay open.
    std::vector<std::string> close_requests;
    std::unique_ptr<platform::ipc::Channel> channel;
    WebKitWebContext* context = nullptr;
    // Top-level windows that the destructor still has to destroy. A test that destroys one itself
    // must take it out of here.
    std::vector<GtkWidget*> windows;

    // State and windows are handed to the handle before the channel is built on it, and the
    // schemes are registered before any view uses the context.
    explicit Rig(bool automation = false) {
        auto state = std::make_shared<app::AppState>();
        state->validator = std::make_shared<pdf::validate::NativeValidator>(std::nullopt, std::nullopt);
        handle.manage_state(state);
        handle.manage_windows(std::make_shared<windows::Windows>());
        // An ephemeral context keeps its data in memory, so no cache or storage carries over from
        // one test to the next.
        context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, "sorrelwick", serve_page, nullptr, nullptr);
        platform::register_secure_scheme(context, "sorrelwick");
        platform::ipc::Hooks hooks;
        // A view that is not in the map has no label. That is the "view of no window" case, for
        // which the gate refuses plug-in commands.
        hooks.window_label = [this](WebKitWebView* v) -> std::optional<std::string> {
            auto it = labels.find(v);
            return it == labels.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        hooks.views = [this] {
            std::vector<std::pair<std::string, WebKitWebView*>> out;
            for (auto& [v, l] : labels) out.emplace_back(l, v);
            return out;
        };
        hooks.request_close = [this](const std::string& l) { close_requests.push_back(l); };
        hooks.set_listens_for_close = [this](const std::string& l, bool on) { listens_for_close[l] = on; };
        // The hooks are passed after they have been filled in; a hook set on the local afterwards
        // might not reach the channel.
        channel = std::make_unique<platform::ipc::Channel>(handle, rules, automation, hooks);
        channel->register_on(context);
    }
    // Takes things down from the outside in: windows, then the channel, then the context. The
    // channel has to outlast the views, because destroying them can still bring callbacks to it.
    ~Rig() {
        for (GtkWidget* w : windows) gtk_widget_destroy(w);
        // Runs the main loop for 50 ms so that work left over from the destroyed views is handled
        // while the channel still exists.
        spin_until([] { return false; }, std::chrono::milliseconds(50));
        channel.reset();
        g_object_unref(context);
    }

    // Opens a window with one view and returns when its page has loaded. Without html_base it
    // shows the app's page; with it, an empty page that claims that address as its own, which
    // gives a foreign origin without any network.
    WebKitWebView* open(const std::string& label, const char* html_base = nullptr) {
        // The web context can be set at construction only, hence g_object_new with a property. The
        // container below takes over the floating reference.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The label doubles as the title, so a test can see whether a title was changed or left
        // alone.
        gtk_window_set_title(GTK_WINDOW(window), label.c_str());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        windows.push_back(window);
        // Label and channel are in place before the load starts, so a call made by the page as it
        // loads already has a window.
        labels[view] = label;
        channel->attach(view, label);
        bool loaded = false;
        // The unary plus turns the lambda, which captures nothing, into the plain function pointer
        // that G_CALLBACK can cast. The flag travels as user data instead.
        gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                     }),
                                     &loaded);
        if (html_base) {
            webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", html_base);
        } else {
            webkit_web_view_load_uri(view, "sorrelwick://localhost/index.html");
        }
        gtk_widget_show_all(window);
        EXPECT_TRUE(spin_until([&] { return loaded; })) << "page did not load";
        // The handler writes to a local of this call, so it must be gone before the function
        // returns; a later reload would otherwise write through a dead pointer.
        g_signal_handler_disconnect(view, id);
        return view;
    }

    // Runs the body of an async function in the page; answers its JSON.
    Json run(WebKitWebView* view, const std::string& body) {
        struct Result {
            bool done = false;
            std::string json;
            std::string error;
        } result;
        // The body is wrapped in an async function of its own, so it can use both await and
        // return. Stringifying inside the page means a single string has to cross into C++,
        // whatever the shape of the value.
        const std::string script = "return JSON.stringify(await (async () => {" + body + "})());";
        webkit_web_view_call_async_javascript_function(
            view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* o, GAsyncResult* r, gpointer d) {
                auto* res = static_cast<Result*>(d);
                GError* e = nullptr;
                JSCValue* v =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &e);
                // An exception or a rejected promise in the page arrives here as a GError. The
                // text is kept, fails the expectation below and shows up in its message.
                if (e) {
                    res->error = e->message;
                    g_error_free(e);
                } else {
                    // The string is newly allocated and the value is a full reference, so both are
                    // released after the copy.
                    char* s = jsc_value_to_string(v);
                    res->json = s;
                    g_free(s);
                    g_object_unref(v);
                }
                res->done = true;
            },
            &result);
        EXPECT_TRUE(spin_until([&] { return result.done; })) << "script did not finish";
        EXPECT_EQ(result.error, "");
        // A body that returns nothing stringifies to undefined, which arrives as the word
        // "undefined" and is not JSON. It becomes a null value, as does an empty result after an
        // error.
        return result.json.empty() || result.json == "undefined" ? Json() : Json::parse(result.json);
    }
};

// A call from the page, reporting status, reply kind and text.
std::string call_js(const std::string& name, const std::string& init) {
    // Dumping the name as JSON yields a quoted JavaScript literal, whatever characters it holds.
    // The page then encodes it, so plugin:app|version travels as plugin%3Aapp%7Cversion and stays
    // one path segment.
    return "const r = await fetch('ipc://localhost/' + encodeURIComponent(" + Json(name).dump() + "), " +
           init +
           ");"
           "return {status: r.status, kind: r.headers.get('sw-ipc-reply'), type: "
           "r.headers.get('content-type'),"
           " text: await r.text()};";
}

// Takes a body that is already JSON text and dumps it once more, as a string literal: {} becomes
// "{}" in the script, and the page sends exactly the original text. The key is read from the
// page's own channel object, so this works on app pages alone.
std::string json_init(const std::string& body) {
    return "{method: 'POST', headers: {'Content-Type': 'application/json', 'sw-ipc-key': __swChannel.key}, "
           "body: " +
           Json(body).dump() + "}";
}

// A macro because GTEST_SKIP returns from the function it stands in. Inside a helper it would
// leave the helper and let the test run on.
#define REQUIRE_DISPLAY() \
    if (!display_ready()) GTEST_SKIP() << "no X display for WebKit"

}  // namespace

TEST(IpcScheme, AnswerFormsAndChannelTexts) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* view = rig.open("main");
    struct Case {
        const char* name;
        const char* body;
        int status;
        const char* kind;
        const char* text;
    };
    // The reply kind tells the page how to read the text: "json" is a result, "rejection" is a
    // structured error with a message key, and "text" is a refusal or failure from the channel.
    // Both kinds of error can carry status 400, so the status alone would not separate them.
    const Case cases[] = {
        {"fonts_present", R"({"files":["a.ttf"]})", 200, "json", "[false]"},
        {"desk_trash", R"({"paths":[]})", 200, "json", "null"},
        {"desk_trash", R"({"paths":["rel"]})", 400, "rejection",
         R"({"code":"general","message":"使えないパスです：rel","messageKey":"native.command.invalidPath","messageParams":{"path":"rel"}})"},
        {"Ocr_languages", "{}", 404, "text", "Command Ocr_languages not found"},
        {"plugin:window|set_size", "{}", 403, "text", "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:dialog|confirm", "{}", 403, "text", "Command plugin:dialog|confirm not allowed by ACL"},
        {"plugin:updater|check", "{}", 403, "text", "Command plugin:updater|check not allowed by ACL"},
        {"plugin:window|title", "{}", 404, "text", "Command plugin:window|title not found"},
        {"mark_opened", R"({"path":"/a.pdf","pageCount":-1})", 400, "text",
         "invalid argument `pageCount` of command mark_opened: member `pageCount`: expected an unsigned "
         "32-bit "
         "integer"},
        {"plugin:app|version", "{}", 200, "json", "\"0.3.9\""},
    };
    for (const Case& c : cases) {
        // Goes the whole way through fetch, gate, dispatch and answer; the text is compared before
        // the page parses it.
        Json r = rig.run(view, call_js(c.name, json_init(c.body)));
        EXPECT_EQ(r["status"], c.status) << c.name;
        EXPECT_EQ(r["kind"], c.kind) << c.name;
        EXPECT_EQ(r["text"], c.text) << c.name;
    }
    // The private X server has no image on its clipboard. The answer is still a successful one in
    // the bytes form, with an empty body.
    Json bytes = rig.run(view, call_js("clipboard_image", json_init("{}")));
    EXPECT_EQ(bytes["status"], 200);
    EXPECT_EQ(bytes["kind"], "bytes");
    EXPECT_EQ(bytes["type"], "application/octet-stream");
    EXPECT_EQ(bytes["text"], "");
    // A preflight gets the allowed headers and nothing else.
    Json preflight = rig.run(view,
                             "const r = await fetch('ipc://localhost/fonts_present', {method: 'OPTIONS'});"
                             "return [r.status, await r.text()];");
    EXPECT_EQ(preflight, Json::parse(R"([204,""])"));
    // This GET carries no key either, yet it gets an answer. The method is thus checked before the
    // key, as a missing key would have made the fetch fail.
    Json get = rig.run(view, "const r = await fetch('ipc://localhost/fonts_present'); return r.status;");
    EXPECT_EQ(get, 400);
}

TEST(IpcScheme, NoKeyAndForeignPagesStopBeforeTheBody) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* view = rig.open("main");
    // A baseline for the counter of request bodies read. Comparing it later shows that a call was
    // stopped before its body was touched.
    const auto read_before = rig.channel->bodies_read();
    // No key, or a wrong one of the right length: the call fails, nothing runs.
    for (const char* key : {"", "0000000000000000000000000000000000000000000000000000000000000000"}) {
        Json r = rig.run(
            view, std::string("try { await fetch('ipc://localhost/desk_trash', {method: 'POST', headers:"
                              " {'Content-Type': 'application/json', 'sw-ipc-key': '") +
                      key +
                      "'}, body: '{\"paths\":[\"/x\"]}'}); return 'answered'; }"
                      " catch (e) { return 'failed'; }");
        // The fetch itself is rejected, so the page does not even get a status. That is how a
        // dropped call differs from a refused one.
        EXPECT_EQ(r, "failed") << key;
    }
    EXPECT_EQ(rig.channel->bodies_read(), read_before);

    // A page of another origin that holds the key gets no command.
    std::vector<std::string> warnings;
    // Installed after the calls without a key, so their warnings are not counted in the exact
    // number checked below. It stays active until the end of the test.
    logging::ScopedSink sink([&](logging::Level level, std::string_view, std::string_view message) {
        if (level == logging::Level::Warn) warnings.emplace_back(message);
    });
    // Uses the label "main" again, so the refusal must come from the page's address and not from
    // the window.
    WebKitWebView* foreign = rig.open("main", "https://other.example/");
    // The channel object is not given to a page of another origin, so the page cannot read the key
    // there.
    EXPECT_EQ(rig.run(foreign, "return typeof window.__swChannel;"), "undefined");
    // Taken from the channel directly, to test the case where the key has leaked to the page. What
    // is left to stop the call is the check of page and Origin.
    const std::string key = rig.channel->key();
    Json r = rig.run(foreign,
                     "try { const r = await fetch('ipc://localhost/desk_trash', {method: 'POST', headers:"
                     " {'Content-Type': 'application/json', 'sw-ipc-key': '" +
                         key +
                         "'}, body: '{\"paths\":[\"/x\"]}'}); return [r.status, await r.text()]; }"
                         " catch (e) { return 'failed'; }");
    // The gate refused it before the body and logged why; the answer is
    // only for the app's origin, so the foreign page learns nothing at all.
    EXPECT_EQ(r, "failed");
    EXPECT_EQ(rig.channel->bodies_read(), read_before);
    ASSERT_EQ(warnings.size(), 1u);
    // Names both the address the view is showing and the Origin header the page sent.
    EXPECT_EQ(warnings[0], "refused desk_trash from https://other.example/ (Origin https://other.example)");
}

TEST(IpcScheme, BodiesFromEmptyToFiftyMebibytes) {
    REQUIRE_DISPLAY();
    // Automation is on because the echo command exists only then.
    Rig rig(true);
    WebKitWebView* view = rig.open("main");
    // The 50 MiB array gets a mark every 4099 bytes, so its hash depends on where data lands as
    // well as on its length. Hashing both copies in the page keeps the result small; sending the
    // bytes back through run would test that path instead.
    Json r = rig.run(view, R"(
        const hex = async (d) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', d)),
                                            (v) => v.toString(16).padStart(2, '0')).join('');
        const echo = async (body) => {
          const r = await fetch('ipc://localhost/sw_automation_echo', {method: 'POST', body,
            headers: {'sw-ipc-key': __swChannel.key, 'sw-ipc-length': String(body.byteLength)}});
          return new Uint8Array(await r.arrayBuffer());
        };
        const big = new Uint8Array(50 * 1024 * 1024);
        for (let i = 0; i < big.length; i += 4099) big[i] = i & 255;
        const back = await echo(big);
        const empty = await echo(new Uint8Array(0));
        // A wrong length hint changes nothing.
        const r = await fetch('ipc://localhost/sw_automation_echo', {method: 'POST', body: new Uint8Array([1, 2, 3]),
          headers: {'sw-ipc-key': __swChannel.key, 'sw-ipc-length': '1'}});
        return [back.length, await hex(back) === await hex(big), empty.length,
                Array.from(new Uint8Array(await r.arrayBuffer()))];)");
    // 50 * 1024 * 1024 is 52428800. The last element is the three-byte body that was sent with a
    // length hint of 1: it comes back whole, so the hint does not cut it.
    EXPECT_EQ(r, Json::parse(R"([52428800,true,0,[1,2,3]])"));
    // The echo's JSON form answers the peak resident memory.
    Json rss = rig.run(view, call_js("sw_automation_echo", json_init("{}")));
    // The text is a JSON document inside the JSON that run returned, so it has to be parsed a
    // second time.
    EXPECT_GT(Json::parse(rss["text"].get<std::string>())["vmHwmKiB"].get<std::uint64_t>(), 0u);
}

TEST(IpcScheme, WithoutAutomationThereIsNoEcho) {
    REQUIRE_DISPLAY();
    Rig rig(false);
    WebKitWebView* view = rig.open("main");
    // Expects the same 404 as for a command that does not exist, not a 403 that would reveal it.
    Json r = rig.run(view, call_js("sw_automation_echo", json_init("{}")));
    EXPECT_EQ(r["status"], 404);
    // The page is told the same setting, so its scripts can see whether the commands are there.
    EXPECT_EQ(rig.run(view, "return window.__swChannel.automation;"), false);
}

TEST(IpcScheme, EventPayloadsArriveUnchanged) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* main = rig.open("main");
    WebKitWebView* other = rig.open("w-0123456789ab");
    // A window that went to another site: it has no channel, but a page there
    // could name its own __swChannel to catch what it is sent.
    WebKitWebView* foreign = rig.open("w-fedcba987654", "https://other.example/");
    // Keeps name and payload of each event in arrival order. The final return gives run a value to
    // stringify.
    const std::string collect =
        "window.got = []; __swChannel.subscribe((n, p) => window.got.push([n, p])); return 1;";
    rig.run(main, collect);
    rig.run(other, collect);
    rig.run(foreign,
            "window.got = []; window.__swChannel = {dispatch: (n, p) => window.got.push([n, p])};"
            " return 1;");
    // Values that break a script built by careless quoting: both kinds of quotes, a backslash, a
    // closing script tag, and U+2028 and U+2029, which older JavaScript treats as line ends inside
    // a string.
    const Json payload = {{"q", "\"quoted\" 'single' \\back"},
                          {"s", "</script><script>alert(1)</script>"},
                          {"u", "a\u2028b\u2029c"},
                          {"n", nullptr},
                          {"list", {1, 2.5, true}}};
    // From a worker thread, to one window.
    std::thread([&] { rig.handle.emit_to("w-0123456789ab", "open-files", payload); }).join();
    // Delivery happens on the main loop after the worker has finished, so the count is polled;
    // each poll runs the loop as well.
    ASSERT_TRUE(spin_until([&] { return rig.run(other, "return window.got.length;") == 1; }));
    EXPECT_EQ(rig.run(other, "return window.got[0];"), Json::array({"open-files", payload}));
    // An event for one label leaves the other windows untouched.
    EXPECT_EQ(rig.run(main, "return window.got.length;"), 0);
    // To every window; a page on another origin is skipped.
    rig.handle.emit("sw-handoff", nullptr);
    ASSERT_TRUE(spin_until([&] { return rig.run(main, "return window.got.length;") == 1; }));
    EXPECT_EQ(rig.run(main, "return window.got[0];"), Json::parse(R"(["sw-handoff",null])"));
    // Two by now: the event sent to this window alone and the one sent to all.
    ASSERT_TRUE(spin_until([&] { return rig.run(other, "return window.got.length;") == 2; }));
    // Scripts reach the views in order: one sent to the foreign page with
    // either event would have run before this one.
    rig.run(foreign, "return 1;");
    EXPECT_EQ(rig.run(foreign, "return window.got;"), Json::array());
    EXPECT_EQ(platform::ipc::event_script("a</script>", "\u2028"),
              R"(window.__swChannel&&window.__swChannel.dispatch("a\u003c/script>","\u2028");)");
}

TEST(IpcScheme, WindowCommandsActOnTheCallerOnly) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* main = rig.open("main");
    WebKitWebView* other = rig.open("w-0123456789ab");
    WebKitWebView* editor = rig.open("editor");
    // The arguments name another window, "main", on purpose. The command must ignore that and act
    // on the window the call came from.
    Json r = rig.run(
        other, call_js("plugin:window|set_title", json_init(R"({"value":"Report.pdf","label":"main"})")));
    EXPECT_EQ(r["status"], 200);
    // Reads the title from the real GTK window around the view, not from anything the page
    // reports.
    auto title = [](WebKitWebView* v) {
        return std::string(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(v)))));
    };
    EXPECT_EQ(title(other), "Report.pdf");
    // Still the title that open gave it.
    EXPECT_EQ(title(main), "main");
    rig.run(main, call_js("plugin:window|close", json_init("{}")));
    // The close command goes to the hook as a request with the caller's label; the decision
    // whether to close is left to the program.
    EXPECT_EQ(rig.close_requests, std::vector<std::string>{"main"});
    // A window outside the rules gets no plug-in command, but the program's own.
    EXPECT_EQ(rig.run(editor, call_js("plugin:window|set_title", json_init(R"({"value":"x"})")))["status"],
              403);
    // A command of the program itself still runs in this window; an empty list of files gives an
    // empty list of answers.
    EXPECT_EQ(rig.run(editor, call_js("fonts_present", json_init(R"({"files":[]})")))["text"], "[]");
}

TEST(IpcScheme, CloseSubscriptionsFollowThePage) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* main = rig.open("main");
    rig.run(main, call_js("plugin:event|listen", json_init(R"({"event":"sw-close-requested"})")));
    // The channel has told the program, through the hook, that this page wants to be asked before
    // its window closes.
    EXPECT_TRUE(rig.listens_for_close["main"]);
    rig.run(main, call_js("plugin:event|listen", json_init(R"({"event":"sw-close-requested"})")));
    rig.run(main, call_js("plugin:event|unlisten", json_init(R"({"event":"sw-close-requested"})")));
    // Two listens and one unlisten leave one subscription. A plain on/off flag would already be
    // false here, and the page would lose its chance to object to a close.
    EXPECT_TRUE(rig.listens_for_close["main"]);
    rig.run(main, "window.got = []; __swChannel.subscribe((n, p) => window.got.push(n)); return 1;");
    // Sent from the program's side, as when the user closes the window, and received through the
    // ordinary subscription above.
    rig.channel->emit_close_requested("main");
    ASSERT_TRUE(spin_until([&] { return rig.run(main, "return window.got.length;") == 1; }));
    // A reload leaves no subscription behind.
    bool loaded = false;
    g_signal_connect(main, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_reload(main);
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    // The old page went without calling unlisten. If its subscription stayed, a close would wait
    // on a listener that no longer exists.
    EXPECT_FALSE(rig.listens_for_close["main"]);
}

TEST(IpcScheme, AViewDestroyedMidTaskStillGetsItsOneAnswer) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* view = rig.open("main");
    // The only blocking worker is held, so the command's job waits.
    std::promise<void> release;
    // Shared, so the job's lambda can hold a copy of it; a plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    // Occupies the worker until release is set. The result is of no interest, so the second
    // function is empty.
    rig.runtime.await_job<int>(
        [released]() -> Result<int> {
            released.wait();
            return 0;
        },
        [](Result<int>) {});
    // Not sent through run, which would wait for an answer that cannot come while the worker is
    // held.
    webkit_web_view_evaluate_javascript(
        view,
        "fetch('ipc://localhost/clipboard_image', {method: 'POST', headers: "
        "{'Content-Type': 'application/json', 'sw-ipc-key': __swChannel.key}, "
        "body: '{}'});",
        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Gives the call time to travel from the web process and queue up behind the held job.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    // The label goes first, so the views hook cannot hand out a pointer to a destroyed view.
    rig.labels.erase(view);
    gtk_widget_destroy(rig.windows.back());
    // Taken out of the list, or the rig's destructor would destroy the window a second time.
    rig.windows.pop_back();
    spin_until([] { return false; }, std::chrono::milliseconds(100));
    // Now the queued job can run, and its answer comes back to a request whose view no longer
    // exists.
    release.set_value();
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    // The channel still serves the next window.
    WebKitWebView* next = rig.open("main");
    // A working call shows that the late answer neither crashed the channel nor left the worker
    // blocked.
    EXPECT_EQ(rig.run(next, call_js("fonts_present", json_init(R"({"files":[]})")))["text"], "[]");
}

TEST(IpcScheme, OpenUrlReachesTheDefaultHandlerWithinItsScope) {
    REQUIRE_DISPLAY();
    // A recorder stands in for the browser: GIO finds it through the
    // temporary folders' mimeapps.list.
    const fs::path data = std::getenv("XDG_DATA_HOME");
    // The environment has to set both XDG variables, since a path cannot be built from the null
    // that getenv gives otherwise. They should point to temporary folders, as files are written
    // there.
    const fs::path config_home = std::getenv("XDG_CONFIG_HOME");
    const fs::path record = data / "opened.txt";
    fs::remove(record);  // what an earlier run of this test recorded
    fs::create_directories(data / "applications");
    // Appends its first argument as one line, so the record shows how many addresses were opened
    // and in which order.
    testing_support::write_file(data / "recorder.sh",
                                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    // The desktop entry runs the script directly, which needs the execute permission.
    fs::permissions(data / "recorder.sh", fs::perms::owner_all);
    testing_support::write_file(
        data / "applications/sw-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (data / "recorder.sh").string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    // Registers the recorder for plain http too. Should a refused http address slip through, it
    // would show up in the record.
    testing_support::write_file(config_home / "mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/https=sw-recorder.desktop\n"
                                "x-scheme-handler/http=sw-recorder.desktop\n");
    Rig rig;
    WebKitWebView* view = rig.open("main");
    struct Case {
        const char* args;
        int status;
        const char* text;
    };
    // The scope covers https on the host itself and on its www name. Refused are plain http, a
    // host that merely begins with ours, and an allowed address combined with a choice of program.
    const Case cases[] = {
        {R"({"url":"https://sorrelwick.example/help/ja"})", 200, "null"},
        {R"({"url":"https://www.sorrelwick.example/"})", 200, "null"},
        {R"({"url":"http://sorrelwick.example/"})", 400,
         "Not allowed to open url http://sorrelwick.example/"},
        {R"({"url":"https://sorrelwick.example.evil/"})", 400,
         "Not allowed to open url https://sorrelwick.example.evil/"},
        {R"({"url":"https://sorrelwick.example/","with":"firefox"})", 400,
         "Not allowed to open url https://sorrelwick.example/ with firefox"},
    };
    for (const Case& c : cases) {
        Json r = rig.run(view, call_js("plugin:opener|open_url", json_init(c.args)));
        EXPECT_EQ(r["status"], c.status) << c.args;
        EXPECT_EQ(r["text"], c.text) << c.args;
    }
    // The recorder runs as a separate process, so the call can be answered before the line is
    // written. The www address is the last one allowed, hence the one to wait for.
    ASSERT_TRUE(
        spin_until([&] { return testing_support::read_file(record).find("www.") != std::string::npos; },
                   std::chrono::seconds(10)));
    // An exact comparison, so it also proves that none of the refused addresses was opened.
    EXPECT_EQ(testing_support::read_file(record),
              "https://sorrelwick.example/help/ja\nhttps://www.sorrelwick.example/\n");
}

TEST(IpcScheme, RevealAsksTheFileManager) {
    REQUIRE_DISPLAY();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) GTEST_SKIP() << "no session bus";
    // Describes just the one method the test answers: an array of URIs and a startup id.
    static const char kXml[] =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    std::vector<std::string> shown;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
            // The format allocates an iterator for the array and borrows the startup string. The
            // URIs read below are borrowed too, so they are copied into the vector, and the
            // iterator alone is freed.
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(params, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri))
                static_cast<std::vector<std::string>*>(data)->push_back(uri);
            g_variant_iter_free(uris);
            // Null stands for an empty reply. A caller that waits for the method to return would
            // otherwise hang until its timeout.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so whoever sees the name on the bus
    // also finds the object behind it.
    guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                     info->interfaces[0], &vtable, &shown, nullptr, nullptr);
    bool owned = false;
    guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &owned,
        nullptr);
    // The name arrives through the main loop. Without it the reveal call would have no file
    // manager to reach, so the test stops here.
    ASSERT_TRUE(spin_until([&] { return owned; }, std::chrono::seconds(10)));

    Rig rig;
    WebKitWebView* view = rig.open("main");
    Json r = rig.run(view,
                     call_js("plugin:opener|reveal_item_in_dir", json_init(R"({"paths":["/tmp/a b.pdf"]})")));
    EXPECT_EQ(r["status"], 200) << r.dump();
    // The path became a file URI, with the space written as %20.
    EXPECT_EQ(shown, std::vector<std::string>{"file:///tmp/a%20b.pdf"});
    r = rig.run(view, call_js("plugin:opener|reveal_item_in_dir", json_init(R"({"paths":["docs/a.pdf"]})")));
    EXPECT_EQ(r["kind"], "rejection");
    EXPECT_EQ(Json::parse(r["text"].get<std::string>())["messageKey"], "native.command.invalidPath");
    // Still one entry: the relative path was rejected before the file manager was asked.
    EXPECT_EQ(shown.size(), 1u);

    g_bus_unown_name(name);
    // The object's callback writes to a local vector, so it must be unregistered before the test
    // ends.
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
}

TEST(WindowState, OnlyMainIsRestoredAndSaved) {
    REQUIRE_DISPLAY();
    const auto file = platform::window_state::state_file();
    ASSERT_TRUE(file);
    // Removes what an earlier run saved, so "main" starts from the default size.
    fs::remove(*file);
    auto make = [](const std::string& label) {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(w), 400, 300);
        // Tracking starts before the window is shown, so a saved size can apply from the start.
        platform::window_state::track(GTK_WINDOW(w), label);
        gtk_widget_show_all(w);
        spin_until([&] { return gtk_widget_get_mapped(w); });
        return w;
    };
    // The labels have 4 and 14 characters, so the widths asked for are 644 and 654. The saved
    // width then tells which window it came from.
    for (const std::string label : {"main", "w-0123456789ab"}) {
        GtkWidget* w = make(label);
        gtk_window_resize(GTK_WINDOW(w), 640 + static_cast<int>(label.size()), 480);
        // The X server applies a resize later, so the loop runs until GTK reports the new width or
        // five seconds have passed.
        spin_until(
            [&] {
                int width = 0, height = 0;
                gtk_window_get_size(GTK_WINDOW(w), &width, &height);
                return width == 640 + static_cast<int>(label.size());
            },
            std::chrono::seconds(5));
        spin_until([] { return false; }, std::chrono::milliseconds(100));
        gtk_widget_destroy(w);
    }
    auto saved = platform::window_state::read_states(*file);
    // Both windows were tracked, resized and destroyed in the same way, and just one of them left
    // an entry.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at("main").width, 644);
    EXPECT_EQ(saved.at("main").height, 480);
    // make asks for 400 by 300, so finding 644 by 480 afterwards means that the size came from the
    // file.
    GtkWidget* again = make("main");
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(again), &width, &height);
    EXPECT_EQ(width, 644);
    EXPECT_EQ(height, 480);
    gtk_widget_destroy(again);
}

namespace {

// The first shown toplevel of a type, other than the rig's windows.
template <class Pred>
GtkWidget* find_toplevel(Pred pred) {
    // The scan goes on to the end of the list, so with several matches the last one wins. A caller
    // that expects a new dialog has to rule out an older one itself.
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        if (pred(GTK_WIDGET(l->data)) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(all);
    return found;
}

// Starts a call whose answer comes later; the page keeps it in window.answer.
void start(WebKitWebView* view, const std::string& name, const std::string& args) {
    // Clears the previous answer first, so a test cannot mistake it for the new one. The name is
    // put between single quotes as it is and must not contain any; the arguments are dumped as a
    // literal.
    const std::string script =
        "window.answer = undefined; fetch('ipc://localhost/' + encodeURIComponent('" + name +
        "'), {method: 'POST', headers: {'Content-Type': 'application/json', 'sw-ipc-key':"
        " __swChannel.key}, body: " +
        Json(args).dump() + "}).then(r => r.text()).then(t => { window.answer = t; });";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

}  // namespace

TEST(IpcScheme, DialogsAnswerWhenTheUserIsDone) {
    REQUIRE_DISPLAY();
    Rig rig;
    WebKitWebView* view = rig.open("main");
    // Null means no answer yet. An answer is always a string, so a command that returns null shows
    // up as the text "null" and the two stay apart.
    auto answer = [&] { return rig.run(view, "return window.answer === undefined ? null : window.answer;"); };

    start(view, "plugin:dialog|message", R"({"message":"<b>Saved</b> 100%"})");
    GtkWidget* box = nullptr;
    ASSERT_TRUE(spin_until(
        [&] { return (box = find_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); })); }));
    // g_object_get returns a copy of the property, which the test has to free.
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    EXPECT_STREQ(text, "<b>Saved</b> 100%");  // shown as it is, no markup
    g_free(text);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
    // The call stays pending while the dialog is open; meanwhile scripts in the page still run.
    EXPECT_EQ(answer(), nullptr);
    // Plays the user's click on OK.
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_TRUE(spin_until([&] { return answer() == "true"; }));

    testing_support::TempDir dir;
    // The file must exist for the chooser to select it. Its upper-case ending goes with the filter
    // for "pdf", which has to match without regard to case.
    testing_support::write_file(dir / "a.PDF", "%PDF");
    auto chooser = [] { return find_toplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }); };
    start(view, "plugin:dialog|open",
          R"({"options":{"multiple":true,"filters":[{"name":"PDF","extensions":["pdf"]}]}})");
    GtkWidget* open = nullptr;
    ASSERT_TRUE(spin_until([&] { return (open = chooser()); }));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(open));
    ASSERT_NE(filter, nullptr);
    // The filter is asked directly, with the display name as the one field marked as filled in.
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = "a.PDF";
    EXPECT_TRUE(gtk_file_filter_filter(filter, &info));
    info.display_name = "a.txt";
    EXPECT_FALSE(gtk_file_filter_filter(filter, &info));
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(open), (dir / "a.PDF").c_str());
    // The chooser reads the folder in the background, so the selection takes effect some time
    // later. Accepting before that would answer without a file.
    spin_until(
        [&] {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(open));
            const bool chosen = files != nullptr;
            g_slist_free_full(files, g_free);
            return chosen;
        },
        std::chrono::seconds(5));
    gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return !answer().is_null(); }));
    // The answer is JSON text and is parsed once more. With "multiple" set it is an array, even
    // for a single file.
    EXPECT_EQ(Json::parse(answer().get<std::string>()), Json::array({(dir / "a.PDF").string()}));

    start(view, "plugin:dialog|save",
          R"({"options":{"defaultPath":")" + (dir / "Report.pdf").string() + R"("}})");
    GtkWidget* save = nullptr;
    // The open dialog may still be listed for a moment after its response, so the wait is for a
    // different window.
    ASSERT_TRUE(spin_until([&] { return (save = chooser()) && save != open; }));
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(save)));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(save));
    // The default path is split: its last part, without the folder, is proposed as the name.
    EXPECT_STREQ(name, "Report.pdf");
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_CANCEL);
    // Cancelling is a normal answer, not an error: the page gets null.
    ASSERT_TRUE(spin_until([&] { return answer() == "null"; }));
}

// Lines may end in CR LF or LF alone. Comment lines and addresses that are not files are left out,
// and percent escapes are decoded to bytes, so %E3%81%82 becomes one three-byte UTF-8 character.
TEST(IpcScheme, DroppedFilesArePaths) {
    EXPECT_EQ(platform::plugins::paths_from_uri_list("file:///tmp/a%20b.pdf\r\n# comment\r\nhttps://x/\r\n"
                                                     "file:///home/u/%E3%81%82.png\n"),
              (std::vector<std::string>{"/tmp/a b.pdf", "/home/u/\xE3\x81\x82.png"}));
    EXPECT_TRUE(platform::plugins::paths_from_uri_list("").empty());
}
