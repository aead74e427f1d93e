#include "windows/windows.h"

#include <algorithm>

namespace windows {

void Windows::focused(std::string_view label) {
    std::lock_guard lock(focus_mutex_);
    last_focused_ = std::string(label);
}

void Windows::destroyed(std::string_view label) {
    {
        std::lock_guard lock(queues_mutex_);
        if (auto it = queues_.find(label); it != queues_.end()) queues_.erase(it);
    }
    std::vector<Waiter> failed;
    {
        std::lock_guard lock(waiters_mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->second.target_label == label) {
                failed.push_back(std::move(it->second));
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Told outside the lock: a waiter may call back into the registry.
    for (auto& w : failed)
        if (w.notify) (void)w.notify(false);
    {
        std::lock_guard lock(focus_mutex_);
        if (last_focused_ && *last_focused_ == label) last_focused_.reset();
    }
}

std::optional<std::string> Windows::last_focused() const {
    std::lock_guard lock(focus_mutex_);
    return last_focused_;
}

void Windows::queue_handoff(std::string_view label, Handoff handoff) {
    std::lock_guard lock(queues_mutex_);
    auto it = queues_.find(label);
    if (it == queues_.end()) it = queues_.emplace(std::string(label), std::deque<Handoff>{}).first;
    it->second.push_back(std::move(handoff));
}

std::optional<Handoff> Windows::take_handoff(std::string_view label) {
    std::lock_guard lock(queues_mutex_);
    auto it = queues_.find(label);
    if (it == queues_.end() || it->second.empty()) return std::nullopt;
    Handoff h = std::move(it->second.front());
    it->second.pop_front();
    return h;
}

void Windows::add_waiter(std::string handoff_id, Waiter waiter) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.insert_or_assign(std::move(handoff_id), std::move(waiter));
}

bool Windows::finish_handoff(std::string_view label, std::string_view handoff_id, bool ok) {
    Waiter w;
    {
        std::lock_guard lock(waiters_mutex_);
        auto it = waiters_.find(handoff_id);
        if (it == waiters_.end() || it->second.target_label != label) return false;
        w = std::move(it->second);
        waiters_.erase(it);
    }
    return w.notify && w.notify(ok);
}

std::optional<std::string> target_window(AppHandle& app) {
    // Copied under the focus mutex, which is released before the windows
    // are looked at.
    auto focused = app.registry().last_focused();
    auto open = app.window_labels();
    auto is_open = [&](std::string_view l) { return std::find(open.begin(), open.end(), l) != open.end(); };
    if (focused && is_open(*focused)) return focused;
    if (is_open("main")) return std::string("main");
    if (!open.empty()) return open.front();
    return std::nullopt;
}

void close_all(AppHandle& app) {
    for (const auto& label : app.window_labels()) (void)app.request_close(label);
}

}  // namespace windows
