/*
 * Runs open_doc_window against a fake application and checks the outcome of moving a document into
 * a new or existing window. A request travels as percent-encoded JSON in the x-window-meta header
 * beside the PDF bytes, and the flow creates or picks a window and queues a hand-off under its
 * label. The test then plays the receiving window: it takes the hand-off, reports back with
 * finish_handoff, and only then reads the result. A Move ties one such request to a future. Where
 * no window reports back, the flow's own wait ends the move, so most moves here use a short one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "windows/fake_app.h"
#include "windows/open_doc_window.h"

using testing_windows::FakeApp;
using testing_windows::shown_at;
using namespace std::chrono_literals;

namespace {

// Bytes outside the unreserved set become % and two upper-case hex digits, so the two UTF-8 bytes
// of é turn into %C3%A9. The loop variable is unsigned because std::isalnum is undefined for
// negative values and the shift must give an index from 0 to 15.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Nothing is escaped: meta goes in as raw JSON, which lets a test pass an array or a nested
// object, and a quote in id would break the text.
std::string request_json(std::string_view id, std::string_view place = "side", std::string_view meta = "{}") {
    return "{\"meta\":" + std::string(meta) + ",\"place\":\"" + std::string(place) + "\",\"id\":\"" +
           std::string(id) + "\"}";
}

// One move through the flow; `answer` ends when the flow answered.
struct Move {
    // Member order matters: promise has to be constructed before answer, whose initialiser calls
    // get_future on it.
    std::vector<app::Header> headers;
    std::promise<Result<windows::Opened>> promise;
    std::future<Result<windows::Opened>> answer = promise.get_future();

    // Both callbacks capture this, so the object has to stay where it was built; the promise
    // member and the declared destructor rule out copying and moving. Declare the app before the
    // Move, so that the Move is destroyed first and its wait ends while the app still exists.
    Move(FakeApp& app, std::string header_value, std::string pdf = "%PDF-1.7",
         std::chrono::milliseconds wait = 50ms, bool raw_header = false) {
        headers.emplace_back("x-window-meta", raw_header ? header_value : percent_encode(header_value));
        windows::MoveHooks hooks;
        hooks.wait = wait;
        hooks.tell = [this](const std::string& label) { told.push_back(label); };
        windows::open_doc_window(&app, app.registry_handle(),
                                 {"main", std::vector<std::uint8_t>(pdf.begin(), pdf.end()), headers}, hooks,
                                 [this](Result<windows::Opened> r) { promise.set_value(std::move(r)); });
    }
    // The limit only records a failure: after it passes, answer.get() still blocks until the flow
    // answers. Call this once per Move, since get() leaves the future invalid.
    Result<windows::Opened> get(std::chrono::milliseconds limit = 5s) {
        EXPECT_EQ(answer.wait_for(limit), std::future_status::ready);
        return answer.get();
    }
    // The flow may still answer from its thread: wait for it.
    ~Move() {
        // A future already read by get() is no longer valid and must not be waited on. Tests that
        // never answer their hand-off spend the rest of the flow's wait here.
        if (answer.valid()) answer.wait();
    }
    std::vector<std::string> told;
};

// Success maps to "ok", so one string comparison covers both outcomes and a failure prints the
// key.
std::string key_of(const Result<windows::Opened>& r) {
    return r ? "ok" : std::string(r.error().message_key());
}

// The main window at (0,0), 1440x900, on one 1920x1080 screen.
struct OneScreen : FakeApp {
    // The monitor in main's facts is a copy of screens[0], so screens has to be filled first.
    OneScreen() : FakeApp({"main"}) {
        screens = {windows::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}};
        facts["main"] = shown_at(0, 0, 1440, 900);
        facts["main"].monitor = screens[0];
    }
};

// The meta JSON queued for the window.
std::string taken_meta(FakeApp& app, const std::string& label) {
    // Taking removes the hand-off from the queue, so a second call for the same label would not
    // see it again. The fallback text is not JSON and cannot match an expected meta.
    auto h = app.registry().take_handoff(label);
    return h ? h->meta_json : "<nothing queued>";
}

}  // namespace

TEST(OpenDocWindow, HandoffIdsAreCheckedBeforeAnythingIsQueued) {
    struct Case {
        std::string id;
        bool ok;
    };
    // An id is 1 to 64 ASCII letters, digits or hyphens: 64 characters pass and 65 fail, and the
    // underscore and the two bytes of é are refused.
    for (const Case& c :
         {Case{std::string(64, 'a'), true}, Case{"A-z-09", true}, Case{std::string(65, 'a'), false},
          Case{"", false}, Case{"_", false}, Case{"a_b", false}, Case{"\xC3\xA9", false}}) {
        OneScreen app;
        Move move(app, request_json(c.id));
        if (!c.ok) {
            auto r = move.get();
            ASSERT_FALSE(r) << c.id;
            EXPECT_EQ(r.error().message_key(), "windows.error.open");
            EXPECT_EQ(r.error().to_string(), "文書を移す要求が正しくありません");
            EXPECT_TRUE(app.created.empty());
            EXPECT_TRUE(app.registry().idle());
            continue;
        }
        // The window already exists when the Move constructor returns; only the answer comes
        // later. The take and finish below have to happen within the default 50 ms wait.
        ASSERT_EQ(app.created.size(), 1u) << c.id;
        const std::string label = app.created[0];
        EXPECT_TRUE(std::regex_match(label, std::regex("w-[0-9a-f]{12}")));
        ASSERT_TRUE(app.registry().take_handoff(label));
        // The flow answers with success only after this report, so it has to precede move.get().
        EXPECT_TRUE(app.registry().finish_handoff(label, c.id, true));
        auto r = move.get();
        ASSERT_TRUE(r) << key_of(r);
        EXPECT_EQ(r->label, label);
        EXPECT_FALSE(r->merged);
        EXPECT_EQ(app.registry().last_focused(), label);
    }
}

TEST(OpenDocWindow, MetaIsSortedWithTheRequestIdAndLimitedTo64KiB) {
    OneScreen app;
    Move move(app,
              request_json("new-id", "side",
                           R"({"path":"/tmp/é.pdf","handoffId":"old","b":{"z":1,"a":[{"y":1,"x":2}]}})"));
    ASSERT_EQ(app.created.size(), 1u);
    // Keys are sorted at every depth while array elements keep their order. The request's id
    // replaces the "old" handoffId that came with the meta, and é stays as plain UTF-8.
    EXPECT_EQ(taken_meta(app, app.created[0]),
              R"({"b":{"a":[{"x":2,"y":1}],"z":1},"handoffId":"new-id","path":"/tmp/é.pdf"})");

    // {"handoffId":"h","name":"…"} is 27 bytes around the name.
    for (std::size_t total : {std::size_t(65536), std::size_t(65537)}) {
        OneScreen app2;
        // The limit applies to the serialised meta with handoffId added, not to the text sent. For
        // a total of 65537 the name has 65510 characters and the sent meta is only 65521 bytes,
        // yet it is refused.
        const std::string meta = "{\"name\":\"" + std::string(total - 27, 'n') + "\"}";
        Move big(app2, request_json("h", "side", meta));
        if (total == 65536) {
            ASSERT_EQ(app2.created.size(), 1u);
            EXPECT_EQ(taken_meta(app2, app2.created[0]).size(), 65536u);
        } else {
            auto r = big.get();
            EXPECT_EQ(key_of(r), "windows.error.metaTooLarge");
            EXPECT_TRUE(app2.registry().idle());
        }
    }
}

TEST(OpenDocWindow, HeaderFaultsAreHeaderErrors) {
    struct Case {
        // An empty optional sends no header at all, which differs from sending an unreadable one.
        std::optional<std::string> header;  // raw, as sent
        std::string key;
    };
    for (const Case& c : {
             // Repeated keys are refused both in the request and inside meta. The last case is a
             // well-formed request whose meta is an array instead of an object, so it passes the
             // header checks and ends with the general open error.
             Case{std::nullopt, "native.command.headerMissing"},
             Case{percent_encode(request_json("h", "top")), "native.command.headerInvalid"},
             Case{percent_encode(R"({"meta":{},"place":"side"})"), "native.command.headerInvalid"},
             Case{percent_encode(R"({"place":"side","id":"h"})"), "native.command.headerInvalid"},
             Case{"%", "native.command.invalidUrlEncoding"},
             Case{percent_encode(R"({"meta":{},"place":"side","id":"a","id":"b"})"),
                  "native.command.headerInvalid"},
             Case{percent_encode(R"({"meta":{"a":1,"a":2},"place":"side","id":"h"})"),
                  "native.command.headerInvalid"},
             Case{percent_encode(request_json("h", "side", "[]")), "windows.error.open"},
         }) {
        OneScreen app;
        std::promise<Result<windows::Opened>> promise;
        std::vector<app::Header> headers;
        // The value is added as it stands, without Move's encoding, so that the lone % reaches the
        // decoder.
        if (c.header) headers.emplace_back("x-window-meta", *c.header);
        windows::open_doc_window(&app, app.registry_handle(), {"main", {}, headers}, {},
                                 [&](Result<windows::Opened> r) { promise.set_value(std::move(r)); });
        // The callback refers to the local promise, so the test has to hear the answer before the
        // scope ends.
        auto r = promise.get_future().get();
        EXPECT_EQ(key_of(r), c.key) << c.header.value_or("<none>");
        EXPECT_TRUE(app.created.empty());
        EXPECT_TRUE(app.registry().idle());
    }
}

TEST(OpenDocWindow, EmptyBytesFrameAsMetaOnly) {
    OneScreen app;
    Move move(app, request_json("h"), "");
    ASSERT_EQ(app.created.size(), 1u);
    auto h = app.registry().take_handoff(app.created[0]);
    ASSERT_TRUE(h);
    // An empty document still gets a hand-off; its frame is the 4-byte length and the meta, with
    // nothing after them.
    EXPECT_EQ(windows::frame_handoff(*h).size(), 4 + h->meta_json.size());
}

TEST(OpenDocWindow, EightOpenMergesIntoAWindowButMakesNoNewOne) {
    OneScreen app;
    // Seven new windows and main make eight, the limit. Each move is completed inside the loop, so
    // no hand-off is pending when the limit is tested.
    for (int i = 0; i < 7; ++i) {
        Move m(app, request_json("h" + std::to_string(i)), "%PDF", 10s);
        ASSERT_EQ(app.created.size(), std::size_t(i + 1));
        const std::string label = app.created.back();
        // All seven get the same rectangle, reaching from (40,40) to just before (1480,940), which
        // leaves a strip outside main for the pointer to hit.
        app.facts[label] = shown_at(40, 40, 1440, 900);
        ASSERT_TRUE(app.registry().take_handoff(label));
        ASSERT_TRUE(app.registry().finish_handoff(label, "h" + std::to_string(i), true));
        ASSERT_TRUE(m.get());
    }
    ASSERT_EQ(app.window_labels().size(), 8u);

    Move refused(app, request_json("side-9"));
    auto r = refused.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message_key(), "windows.error.limit");
    // The limit travels as a message parameter too, so the text can be built from the key.
    EXPECT_EQ(r.error().message_params().at("max"), MessageParam(8));
    EXPECT_EQ(r.error().to_string(), "ウィンドウは 8 個まで開けます。使っていないウィンドウを閉じてください");

    // The pointer over a window outside main: the document goes there.
    app.pointer_at = windows::Point{1470, 930};
    // (1470,930) lies beyond main's 1440x900 but inside the other seven. Merging creates no
    // window, so the limit does not apply.
    Move merged(app, request_json("cursor-9", "cursor"), "%PDF", 10s);
    // The seven windows overlap exactly, so the first one after main in the label list is the
    // target.
    const std::string target = app.window_labels()[1];
    // Told, focused and recorded as last focused are all checked before the hand-off is taken: the
    // merge does not wait for the target's answer to bring it forward.
    EXPECT_EQ(merged.told, std::vector<std::string>{target});
    EXPECT_EQ(app.focused, std::vector<std::string>{target});
    EXPECT_EQ(app.registry().last_focused(), target);
    ASSERT_TRUE(app.registry().take_handoff(target));
    ASSERT_TRUE(app.registry().finish_handoff(target, "cursor-9", true));
    auto m = merged.get();
    ASSERT_TRUE(m) << key_of(m);
    EXPECT_EQ(m->label, target);
    EXPECT_TRUE(m->merged);
    EXPECT_EQ(app.window_labels().size(), 8u);

    // Over empty desktop space it needs a new window, which is refused.
    app.pointer_at = windows::Point{1900, 1070};
    // (1900,1070) is past x 1480 and y 940, so no window is hit.
    Move empty(app, request_json("cursor-10", "cursor"));
    EXPECT_EQ(key_of(empty.get()), "windows.error.limit");
}

TEST(OpenDocWindow, OutcomesOfTheWait) {
    // Not answered: the hand-off is cancelled and gone.
    {
        OneScreen app;
        Move move(app, request_json("h"), "%PDF", 50ms);
        EXPECT_EQ(key_of(move.get()), "windows.error.timeout");
        EXPECT_TRUE(app.registry().idle());
    }
    // The target could not open it.
    {
        OneScreen app;
        Move move(app, request_json("h"));
        // The report is accepted although the hand-off was never taken. An answer of false gives
        // notOpened, which is distinct from a timeout or a closed target.
        ASSERT_TRUE(app.registry().finish_handoff(app.created[0], "h", false));
        EXPECT_EQ(key_of(move.get()), "windows.error.notOpened");
    }
    // The target closed after taking it: "closed" at once, not after the wait.
    {
        OneScreen app;
        // With a 60 s wait, an answer within 5 s can only come from the window closing.
        Move move(app, request_json("h"), "%PDF", 60s);
        ASSERT_TRUE(app.registry().take_handoff(app.created[0]));
        const auto start = std::chrono::steady_clock::now();
        app.close(app.created[0]);
        auto r = move.get(5s);
        EXPECT_EQ(key_of(r), "windows.error.closed");
        EXPECT_EQ(r.error().to_string(), "文書を開く前に、移す先のウィンドウが閉じられました");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(app.registry().idle());
    }
}

TEST(OpenDocWindow, AnAnswerOnItsWayWhenTheTimeRunsOutWins) {
    // finish_handoff removed the waiter (so cancel finds none) and sends
    // after the time ran out.
    windows::Windows registry;
    auto [sender, receiver] = windows::oneshot::channel<bool>();
    std::thread late([s = std::move(sender)]() mutable {
        // 100 ms is well past the 10 ms wait, so the time has run out before the value is sent.
        std::this_thread::sleep_for(100ms);
        (void)std::move(s).send(true);
    });
    auto r = windows::wait_opened(registry, "h", receiver, 10ms);
    // Joining comes before the check, as destroying a joinable thread would end the process.
    late.join();
    EXPECT_TRUE(r);
}

TEST(OpenDocWindow, AFailedBuildLeavesNoWindowAndNoHandoff) {
    OneScreen app;
    app.fail_create = true;
    app.half_made = true;
    Move move(app, request_json("h"));
    auto r = move.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message_key(), "windows.error.open");
    // The cause reported by window creation follows the colon in the text.
    EXPECT_EQ(r.error().to_string(), "ウィンドウを開けませんでした: no display");
    // The failure has to be undone completely: no extra label, no queued hand-off or waiter, and
    // no last focused window naming one that does not exist.
    EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(app.registry().idle());
    EXPECT_EQ(app.registry().last_focused(), std::nullopt);
}

TEST(OpenDocWindow, NewWindowsArePlacedFromTheSource) {
    // "side" on one screen: 40 px from main's corner, main's size.
    {
        OneScreen app;
        Move move(app, request_json("h", "side"));
        ASSERT_EQ(app.shown.size(), 1u);
        EXPECT_EQ(app.shown[0].second,
                  (windows::Placement{windows::Point{40, 40}, windows::Size{1440, 900}, false}));
    }
    // "cursor" without a pointer: a new window beside the source.
    {
        OneScreen app;
        Move move(app, request_json("h", "cursor"));
        ASSERT_EQ(app.shown.size(), 1u);
        EXPECT_EQ(app.shown[0].second.position, (windows::Point{40, 40}));
        // The tell hook is for merges, so a new window leaves told empty.
        EXPECT_TRUE(move.told.empty());
    }
    // "cursor" over no window: a new window at the pointer.
    {
        OneScreen app;
        app.pointer_at = windows::Point{1800, 100};
        Move move(app, request_json("h", "cursor"));
        ASSERT_EQ(app.shown.size(), 1u);
        // The window goes 160 px left of and 16 px above the pointer, then is kept on screen: 1800
        // - 160 = 1640 is cut to 1920 - 1440 = 480, while 100 - 16 = 84 fits.
        EXPECT_EQ(app.shown[0].second.position, (windows::Point{480, 84}));
    }
}

TEST(OpenDocWindow, MetaSerialiser) {
    auto parsed =
        base::json::parse_strict(R"({"z":{"b":"a/b","a":"モンゴル"},"a":null,"m":[3,{"k":1,"c":2}]})");
    ASSERT_TRUE(parsed);
    // Slashes stay unescaped and text stays plain UTF-8, because the size limit and the receiving
    // window both depend on these exact bytes.
    EXPECT_EQ(windows::serialize_meta(*parsed),
              R"({"a":null,"m":[3,{"c":2,"k":1}],"z":{"a":"モンゴル","b":"a/b"}})");
}
