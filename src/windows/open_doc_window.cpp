/*
 * Moves a document from one window to another and reports the result through `done`.
 * open_doc_window checks the request on the calling thread, then posts place_handoff to the main
 * thread, which queues the document for the window under the pointer or for a newly built one.
 * From there wait_on_thread blocks a detached thread until the target answers, closes or runs out
 * of time. The registry's waiter links the two sides, so each early exit after a successful push
 * has to cancel it.
 */
#include "windows/open_doc_window.h"

#include <uuid/uuid.h>

#include <exception>
#include <thread>

#include "log/log.h"

namespace windows {
namespace {

constexpr std::string_view kTarget = "windows";

// The meta carries the document's password: only ids and labels are logged,
// and no error text quotes the request.
AppError bad_request() {
    return AppError::general("文書を移す要求が正しくありません").with_message("windows.error.open");
}

AppError keyed(std::string_view key, std::string text) {
    return AppError::general(std::move(text)).with_message(key);
}

// "w-" and the first 12 hexadecimal digits of a new version-4 UUID.
std::string new_label() {
    uuid_t raw;
    uuid_generate_random(raw);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string label = "w-";
    // Six bytes give twelve digits, high half first: 0x3F becomes "3f". The UUID's version and
    // variant bits sit in later bytes, so all 48 bits used here are random.
    for (int i = 0; i < 6; ++i) {
        label += kHex[raw[i] >> 4];
        label += kHex[raw[i] & 0xF];
    }
    return label;
}

// What the checks leave for the main thread. The hand-off is moved out by push, so one Prepared
// serves one move.
struct Prepared {
    Handoff handoff;
    bool side = false;
};

// Steps that need no window: the header, the id, the meta.
Result<Prepared> prepare(MoveRequest& request) {
    auto read = app::json_header(request.headers, kMetaHeader, read_window_request);
    if (!read) return std::move(read).error();
    auto id = handoff_id(read->id);
    if (!id) return std::move(id).error();
    if (!read->meta.is_object()) return bad_request();
    // Overwrites any `handoffId` the caller sent, so the target reads the same id the registry
    // files the waiter under. Set before serialising, so the size limit covers it too.
    read->meta["handoffId"] = *id;
    std::string meta = serialize_meta(read->meta);
    // Counts bytes of the serialised text, not characters: 65536 passes, 65537 is refused.
    if (meta.size() > kMaxMetaBytes) return keyed("windows.error.metaTooLarge", "文書の情報が大きすぎます");
    return Prepared{Handoff{std::move(*id), std::move(meta), std::move(request.pdf)},
                    read->place == Place::Side};
}

// Hands the wait to a thread of its own, which answers `done`.
void wait_on_thread(std::shared_ptr<Windows> registry, std::string id, oneshot::Receiver<bool> answer,
                    Opened opened, std::chrono::milliseconds limit, const MoveDone& done) {
    // Starting a thread can throw. The receiver may already have moved into the closure by then,
    // so the handler withdraws the hand-off from the registry and answers `done` itself.
    try {
        // Copies: should the thread not start, both are needed below.
        std::thread([registry, id, answer = std::move(answer), opened = std::move(opened), limit,
                     done]() mutable {
            auto waited = wait_opened(*registry, id, answer, limit);
            logging::info(kTarget,
                          "hand-off " + id + " to " + opened.label + (waited ? " opened" : " failed"));
            if (!waited) return done(std::move(waited).error());
            done(std::move(opened));
        }).detach();
    } catch (const std::exception&) {
        (void)registry->cancel(id);
        done(state_unreadable());
    }
}

// Steps on the main thread: the target, the hand-off, the new window.
void place_handoff(AppHandle& app, const std::shared_ptr<Windows>& registry, const std::string& source,
                   Prepared& prepared, const MoveHooks& hooks, const MoveDone& done) {
    // Copied because push takes the hand-off away, while the log lines, the cancel and the wait
    // still need the id.
    const std::string id = prepared.handoff.id;
    const std::optional<Point> pointer = app.pointer();
    if (pointer && !prepared.side) {
        // The source window is excluded, so a drop over it alone goes on to a new window. This
        // branch comes before the limit check: a document can still move into an existing window
        // when eight are open.
        if (auto target = window_under(app, source, *pointer)) {
            // Queued before the target is told, so the hand-off is already there when the target
            // comes to take it.
            auto answer = registry->push(*target, std::move(prepared.handoff));
            if (!answer) return done(std::move(answer).error());
            registry->focused(*target);
            app.focus_window(*target);
            if (hooks.tell) hooks.tell(*target);
            logging::info(kTarget, "hand-off " + id + " from " + source + " to " + *target);
            return wait_on_thread(registry, id, std::move(*answer), Opened{*target, true}, hooks.wait, done);
        }
    }
    // With seven windows open the eighth is still made; with eight the move is refused. Nothing
    // has been queued yet, so there is nothing to undo.
    if (app.window_labels().size() >= kWindowLimit) {
        return done(AppError::general("ウィンドウは " + std::to_string(kWindowLimit) +
                                      " 個まで開けます。使っていないウィンドウを閉じてください")
                        .with_message("windows.error.limit")
                        .with_param("max", static_cast<std::int64_t>(kWindowLimit)));
    }
    const std::string label = new_label();
    // Queued under the new label before the window exists, so its page finds the hand-off however
    // early it asks.
    auto answer = registry->push(label, std::move(prepared.handoff));
    if (!answer) return done(std::move(answer).error());
    // On failure everything filed under the label is undone: the queued document and its waiter,
    // any other trace of the label in the registry, then the window itself.
    if (auto built = build_window(app, source, label, prepared.side, pointer); !built) {
        (void)registry->cancel(id);
        registry->destroyed(label);
        app.destroy_window(label);
        logging::warn(kTarget, "window " + label + " for hand-off " + id + " not made");
        return done(std::move(built).error());
    }
    registry->focused(label);
    logging::info(kTarget, "hand-off " + id + " from " + source + " to new window " + label);
    wait_on_thread(registry, id, std::move(*answer), Opened{label, false}, hooks.wait, done);
}

}  // namespace

Result<WindowRequest> read_window_request(const base::json::Json& value) {
    if (auto object = base::json::expect_object(value); !object) return std::move(object).error();
    auto meta = value.find("meta");
    if (meta == value.end()) return base::json::member_error("meta", "missing");
    auto place = base::json::text(value, "place");
    if (!place) return std::move(place).error();
    // Any third word is refused here, which lets the conversion below treat everything but "side"
    // as the cursor.
    if (*place != "cursor" && *place != "side")
        return base::json::member_error("place", "expected \"cursor\" or \"side\"");
    auto id = base::json::text(value, "id");
    if (!id) return std::move(id).error();
    // `meta` may be any JSON value at this point; prepare is what insists on an object.
    return WindowRequest{*meta, *place == "side" ? Place::Side : Place::Cursor, std::move(*id)};
}

Result<std::string> handoff_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return bad_request();
    // Works on bytes: each byte of a non-ASCII character falls outside these ranges, so such an id
    // is refused. A 36-character UUID with hyphens passes.
    for (char c : id) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return bad_request();
    }
    return std::string(id);
}

std::string serialize_meta(const base::json::Json& meta) {
    // nlohmann::json keeps object members in a std::map: ascending byte
    // order of the keys, at every level.
    const nlohmann::json sorted(meta);
    // -1 means no indentation and false leaves non-ASCII characters unescaped. With `replace`,
    // malformed UTF-8 becomes U+FFFD instead of making dump throw.
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> wait_opened(Windows& registry, std::string_view id, oneshot::Receiver<bool>& answer,
                         std::chrono::milliseconds limit) {
    auto outcome = answer.wait_for(limit);
    if (!outcome) {
        // True means this call removed the waiter, so no answer can arrive any more and the
        // timeout stands. False means another thread took the waiter first and will send on it or
        // drop it, which ends the unlimited wait below.
        if (registry.cancel(id)) {
            return keyed("windows.error.timeout",
                         "移す先のウィンドウで文書を開いたことを確かめられませんでした");
        }
        // The target's answer (or its closing) got there first.
        outcome = answer.wait();
    }
    // Has to come before the value is read, as a closed outcome holds none. It also arises when a
    // later push reuses the same id and replaces this waiter.
    if (outcome->closed()) {
        return keyed("windows.error.closed", "文書を開く前に、移す先のウィンドウが閉じられました");
    }
    if (!*outcome->value)
        return keyed("windows.error.notOpened", "移す先のウィンドウで文書を開けませんでした");
    return {};
}

void open_doc_window(AppHandle* app, std::shared_ptr<Windows> registry, MoveRequest request, MoveHooks hooks,
                     MoveDone done) {
    // Runs before anything is posted, because `headers` is a span that doesn't own its storage;
    // only the id, the meta text, the PDF and the place are carried on.
    auto prepared = prepare(request);
    if (!prepared) return done(std::move(prepared).error());
    if (!app) return done(state_unreadable());
    // std::function wants a copyable closure; the hand-off moves once.
    auto owned = std::make_shared<Prepared>(std::move(*prepared));
    // Copies of this closure share one Prepared, and the first run empties it, so the closure is
    // good for a single run. `app` is a plain pointer and must outlive the posted work.
    app->post([app, registry = std::move(registry), source = std::move(request.source), owned,
               hooks = std::move(hooks),
               done = std::move(done)] { place_handoff(*app, registry, source, *owned, hooks, done); });
}

}  // namespace windows
