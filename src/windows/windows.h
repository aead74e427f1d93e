// The registry of document windows, and the two helpers that act on every
// open window. The registry holds three parts, each under its own mutex, and
// never holds two of those mutexes at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "windows/oneshot.h"
#include "windows/placement.h"

namespace windows {

// What the shell reports about a window; other window events are not
// passed on.
enum class WindowEvent { Focused, Unfocused, Destroyed };

// A document handed from one window to another, queued until the target
// window takes it.
struct Handoff {
    std::string id;
    // The serialised meta JSON object, `handoffId` included.
    std::string meta_json;
    // May be empty: the target then opens the document from its path.
    std::vector<std::uint8_t> pdf;
};

// The hand-off message a target window takes: the meta's length as 32-bit
// little-endian, the meta JSON, then the PDF bytes.
std::vector<std::uint8_t> frame_handoff(const Handoff& handoff);

// windows.error.open "ウィンドウの状態を読めませんでした": the registry or the
// windows could not be used.
AppError state_unreadable();

// A source waiting for the target's answer. Dropping `answer` unsent tells
// the source "closed".
struct Waiter {
    std::string target_label;
    oneshot::Sender<bool> answer;
};

// Every section under a lock only moves, inserts or erases map entries:
// nothing there throws but allocation, and the maps stay whole when it does.
// A lock left unusable by a failed holder has no counterpart in C++ (a
// std::mutex is released by its guard whatever happens), so the registry is
// never "unusable" but for running out of memory in `push`.
class Windows {
  public:
    // Registers a waiter for the hand-off (replacing one of the same id, whose
    // source then hears "closed"), then queues the hand-off for `label`.
    // Fails, with nothing queued, only when memory runs out.
    Result<oneshot::Receiver<bool>> push(std::string_view label, Handoff handoff);
    // Removes the hand-off from every queue and its waiter; true when a
    // waiter was removed.
    bool cancel(std::string_view handoff_id);

    // Records the last focused window, replacing the previous one.
    void focused(std::string_view label);
    // Forgets a window: its queued hand-offs are dropped, and every source
    // waiting on it hears "closed"; it stops being the last focused window.
    void destroyed(std::string_view label);
    std::optional<std::string> last_focused() const;

    // The oldest hand-off queued for the window, if any. Its waiter stays.
    std::optional<Handoff> take_handoff(std::string_view label);
    // Tells the waiter of `handoff_id` the outcome, only when it waits on
    // `label`; false when there is no such waiter, it waits on another
    // window or its source no longer listens.
    bool finish_handoff(std::string_view label, std::string_view handoff_id, bool ok);

    // Nothing queued and nobody waiting.
    bool idle() const;

  private:
    mutable std::mutex queues_mutex_;
    std::map<std::string, std::deque<Handoff>, std::less<>> queues_;
    mutable std::mutex waiters_mutex_;
    std::map<std::string, Waiter, std::less<>> waiters_;
    mutable std::mutex focus_mutex_;
    std::optional<std::string> last_focused_;
};

// What the helpers need of the running application. The shell implements it;
// tests give a fake. All but `post` are for the main thread only; positions
// and sizes are physical pixels.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    virtual Windows& registry() = 0;
    // Runs `work` on the main thread later; callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Labels of the open document windows (each holds a web view), oldest
    // first.
    virtual std::vector<std::string> window_labels() const = 0;
    // The same request as the window's close button: its page may refuse or
    // delay. False when the window could not be reached.
    virtual bool request_close(std::string_view label) = 0;

    // What can be read of an open window; all absent for an unknown label.
    virtual WindowFacts window_facts(std::string_view label) const = 0;
    // The mouse pointer, when known.
    virtual std::optional<Point> pointer() const = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    // A hidden, unplaced document window with the main window's settings
    // under `label`; the failure carries the platform's text.
    virtual Result<void> create_window(const std::string& label) = 0;
    // Sets what `placement` gives, then shows and focuses the window.
    virtual void show_window(std::string_view label, const Placement& placement) = 0;
    // Un-minimises the window and gives it the focus.
    virtual void focus_window(std::string_view label) = 0;
    // Closes the window without asking its page.
    virtual void destroy_window(std::string_view label) = 0;
};

// The open window to tell about new files: the last focused one while open,
// else "main" while open, else any open one; none when no window is open.
std::optional<std::string> target_window(AppHandle& app);

// Asks every open window to close. A window that cannot be reached does not
// stop the others.
void close_all(AppHandle& app);

// The number of open windows other than `caller`.
std::size_t other_window_count(const AppHandle& app, std::string_view caller);

// Among the open windows but `exclude`, the first that is visible, not
// minimised and whose frame corner and size contain the point; windows whose
// facts cannot be read are skipped.
std::optional<std::string> window_under(const AppHandle& app, std::string_view exclude, Point point);

// Creates the window `label` and shows it placed next to `source` (beside
// it or on another screen when `side`, else at the pointer).
Result<void> build_window(AppHandle& app, std::string_view source, const std::string& label, bool side,
                          std::optional<Point> pointer);

}  // namespace windows
