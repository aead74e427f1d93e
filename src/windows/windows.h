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

namespace windows {

// What the shell reports about a window; other window events are not
// passed on.
enum class WindowEvent { Focused, Unfocused, Destroyed };

// A document handed from one window to another: framed meta JSON and PDF
// bytes, taken by the target window.
struct Handoff {
    std::string id;
    std::string meta_json;
    std::string pdf;
};

// The source window's wait for a hand-off's outcome; told at most once.
// `notify` answers false when the source no longer listens.
struct Waiter {
    std::string target_label;
    std::function<bool(bool ok)> notify;
};

class Windows {
public:
    // Records the last focused window, replacing the previous one.
    void focused(std::string_view label);
    // Forgets a window: its queued hand-offs are dropped, every waiter on it
    // is told "not ok", and it stops being the last focused window.
    void destroyed(std::string_view label);
    std::optional<std::string> last_focused() const;

    void queue_handoff(std::string_view label, Handoff handoff);
    // The oldest hand-off queued for the window, if any.
    std::optional<Handoff> take_handoff(std::string_view label);
    void add_waiter(std::string handoff_id, Waiter waiter);
    // Tells the waiter of `handoff_id` the outcome, only when it waits on
    // `label`; false when there is no such waiter, it waits on another
    // window or it no longer listens.
    bool finish_handoff(std::string_view label, std::string_view handoff_id, bool ok);

private:
    mutable std::mutex queues_mutex_;
    std::map<std::string, std::deque<Handoff>, std::less<>> queues_;
    mutable std::mutex waiters_mutex_;
    std::map<std::string, Waiter, std::less<>> waiters_;
    mutable std::mutex focus_mutex_;
    std::optional<std::string> last_focused_;
};

// What the helpers need of the running application. The shell implements it;
// tests give a fake.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual Windows& registry() = 0;
    // Labels of the open document windows (each holds a web view), in no
    // defined order. Main thread.
    virtual std::vector<std::string> window_labels() const = 0;
    // The same request as the window's close button: its page may refuse or
    // delay. False when the window could not be reached.
    virtual bool request_close(std::string_view label) = 0;
};

// The open window to tell about new files: the last focused one while open,
// else "main" while open, else any open one; none when no window is open.
std::optional<std::string> target_window(AppHandle& app);

// Asks every open window to close. A window that cannot be reached does not
// stop the others.
void close_all(AppHandle& app);

}  // namespace windows
