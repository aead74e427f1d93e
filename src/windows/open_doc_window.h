// Moving a document into another window: the request's checks, choosing or
// creating the target window, the hand-off, and the wait for the target's
// answer.
//
// Threads: the checks run on the calling task; choosing, counting and
// creating windows run in one main-thread closure, so two moves cannot both
// see seven windows and make nine; the wait runs on a thread of its own
// (never a pool worker) that owns the request and answers it once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/option_header.h"
#include "base/json_strict.h"
#include "error.h"
#include "windows/windows.h"

namespace windows {

inline constexpr std::string_view kMetaHeader = "x-window-meta";
inline constexpr std::size_t kMaxMetaBytes = 65536;
inline constexpr std::size_t kWindowLimit = 8;
inline constexpr std::chrono::milliseconds kAnswerWait = std::chrono::seconds(120);

enum class Place { Cursor, Side };

struct WindowRequest {
    base::json::Json meta;
    Place place = Place::Cursor;
    std::string id;
};

// The header's JSON: `meta`, `place` ("cursor" or "side") and `id`, all
// required; other members are ignored.
Result<WindowRequest> read_window_request(const base::json::Json& value);

// The id itself, or windows.error.open unless it has 1 to 64 characters,
// each an ASCII letter, digit or "-".
Result<std::string> handoff_id(std::string_view id);

// Compact, members in ascending key order at every level, "/" and
// non-ASCII characters as they are.
std::string serialize_meta(const base::json::Json& meta);

struct Opened {
    std::string label;
    bool merged = false;
};

// Waits for the target's answer; after `limit` the hand-off is cancelled,
// unless an answer was already on its way, which then counts.
Result<void> wait_opened(Windows& registry, std::string_view id, oneshot::Receiver<bool>& answer,
                         std::chrono::milliseconds limit);

struct MoveRequest {
    // The calling window.
    std::string source;
    std::vector<std::uint8_t> pdf;
    std::span<const app::Header> headers;
};

struct MoveHooks {
    // Tells an existing target window that a hand-off waits (`sw-handoff`).
    std::function<void(const std::string& label)> tell;
    std::chrono::milliseconds wait = kAnswerWait;
};

using MoveDone = std::function<void(Result<Opened>)>;

// Answers `done` exactly once, from whichever thread ends the move. Without
// a shell (`app` null) the request is still checked, then refused.
void open_doc_window(AppHandle* app, std::shared_ptr<Windows> registry, MoveRequest request, MoveHooks hooks,
                     MoveDone done);

}  // namespace windows
