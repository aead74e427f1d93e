/*
 * Keeps the registry through which windows pass documents to each other, along with helpers that
 * find, count, build and close windows. push files a waiter and queues the document; the target
 * takes it with take_handoff and reports through finish_handoff, which sends to the receiver push
 * returned. cancel and destroyed end a hand-off without a report, and the source then hears
 * "closed". Queues and waiters have separate locks, so a hand-off can be in one and not the other:
 * once taken, only its waiter is left.
 */
#include "windows/windows.h"

#include <algorithm>
#include <new>

namespace windows {

std::vector<std::uint8_t> frame_handoff(const Handoff& handoff) {
    const auto n = static_cast<std::uint32_t>(handoff.meta_json.size());
    std::vector<std::uint8_t> out;
    out.reserve(4 + handoff.meta_json.size() + handoff.pdf.size());
    // Lowest byte first: a length of 300 is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), handoff.meta_json.begin(), handoff.meta_json.end());
    out.insert(out.end(), handoff.pdf.begin(), handoff.pdf.end());
    return out;
}

AppError state_unreadable() {
    return AppError::general("ウィンドウの状態を読めませんでした").with_message("windows.error.open");
}

Result<oneshot::Receiver<bool>> Windows::push(std::string_view label, Handoff handoff) {
    // The replaced waiter's sender is dropped here, after the lock.
    std::optional<Waiter> replaced;
    try {
        auto [sender, receiver] = oneshot::channel<bool>();
        const std::string id = handoff.id;
        {
            // The waiter goes in before the document is queued. In the other order a quick target
            // could take the document and report before its waiter existed, and finish_handoff
            // would answer false.
            std::lock_guard lock(waiters_mutex_);
            auto it = waiters_.find(id);
            if (it != waiters_.end()) {
                // Moving the old waiter out leaves an empty sender behind, so the assignment below
                // wakes nobody while the lock is held.
                replaced.emplace(std::move(it->second));
                it->second = Waiter{std::string(label), std::move(sender)};
            } else {
                waiters_.emplace(id, Waiter{std::string(label), std::move(sender)});
            }
        }
        try {
            std::lock_guard lock(queues_mutex_);
            auto it = queues_.find(label);
            if (it == queues_.end()) it = queues_.emplace(std::string(label), std::deque<Handoff>{}).first;
            it->second.push_back(std::move(handoff));
        } catch (const std::bad_alloc&) {
            (void)cancel(id);
            throw;
        }
        // A structured binding isn't moved implicitly on return, and Receiver can't be copied.
        return std::move(receiver);
    } catch (const std::bad_alloc&) {
        return state_unreadable();
    }
}

// The result depends on the waiter alone: a document the target has already taken but not reported
// on still gives true, and the target's later finish_handoff then answers false.
bool Windows::cancel(std::string_view handoff_id) {
    {
        std::lock_guard lock(queues_mutex_);
        for (auto it = queues_.begin(); it != queues_.end();) {
            auto& queue = it->second;
            // Erased in place: moving the dropped ones out could allocate.
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [&](const Handoff& h) { return h.id == handoff_id; }),
                        queue.end());
            // Queues left empty are removed, since idle takes any entry in the map as pending
            // work.
            it = queue.empty() ? queues_.erase(it) : std::next(it);
        }
    }
    // Declared outside the locked block, so the sender is destroyed, and its receiver woken, after
    // the mutex is released.
    std::optional<Waiter> removed;
    {
        std::lock_guard lock(waiters_mutex_);
        auto it = waiters_.find(handoff_id);
        if (it == waiters_.end()) return false;
        removed.emplace(std::move(it->second));
        waiters_.erase(it);
    }
    return true;
}

void Windows::focused(std::string_view label) {
    std::lock_guard lock(focus_mutex_);
    last_focused_ = std::string(label);
}

void Windows::destroyed(std::string_view label) {
    // Dropped after each lock is released: destroying a sender wakes its
    // source, and a large hand-off takes a while to free.
    std::deque<Handoff> discarded;
    {
        std::lock_guard lock(queues_mutex_);
        if (auto it = queues_.find(label); it != queues_.end()) {
            discarded.swap(it->second);
            queues_.erase(it);
        }
    }
    std::map<std::string, Waiter, std::less<>> orphaned;
    {
        std::lock_guard lock(waiters_mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->second.target_label == label) {
                // Fetched first because extract takes the node out of this map. The node is
                // relinked into `orphaned` without copying the waiter or allocating.
                auto next = std::next(it);
                orphaned.insert(waiters_.extract(it));
                it = next;
            } else {
                ++it;
            }
        }
    }
    // Wakes the waiting sources now, before the focus lock is taken.
    orphaned.clear();
    std::lock_guard lock(focus_mutex_);
    if (last_focused_ && *last_focused_ == label) last_focused_.reset();
}

std::optional<std::string> Windows::last_focused() const {
    std::lock_guard lock(focus_mutex_);
    return last_focused_;
}

std::optional<Handoff> Windows::take_handoff(std::string_view label) {
    std::lock_guard lock(queues_mutex_);
    auto it = queues_.find(label);
    if (it == queues_.end()) return std::nullopt;
    std::optional<Handoff> taken;
    if (!it->second.empty()) {
        taken.emplace(std::move(it->second.front()));
        it->second.pop_front();
    }
    // Drops the queue along with its last document, so that idle doesn't count an empty one.
    if (it->second.empty()) queues_.erase(it);
    return taken;
}

bool Windows::finish_handoff(std::string_view label, std::string_view handoff_id, bool ok) {
    std::optional<Waiter> found;
    {
        std::lock_guard lock(waiters_mutex_);
        auto it = waiters_.find(handoff_id);
        // A window can answer only for hand-offs aimed at it. On a mismatch the waiter stays in
        // place for the right window.
        if (it == waiters_.end() || it->second.target_label != label) return false;
        found.emplace(std::move(it->second));
        waiters_.erase(it);
    }
    // Sent after the lock: a cancel that came first found the waiter (and
    // this answers false); one that comes later finds none.
    return std::move(found->answer).send(ok);
}

// A document that was taken but not yet reported on still counts as busy through its waiter. The
// two maps are read one after the other, not as a single snapshot.
bool Windows::idle() const {
    {
        std::lock_guard lock(queues_mutex_);
        if (!queues_.empty()) return false;
    }
    std::lock_guard lock(waiters_mutex_);
    return waiters_.empty();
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
    // Walks a copy of the labels, so windows that close during the loop don't disturb it.
    for (const auto& label : app.window_labels()) (void)app.request_close(label);
}

std::size_t other_window_count(const AppHandle& app, std::string_view caller) {
    const auto open = app.window_labels();
    // A caller that isn't among the open windows excludes nothing, so all of them are counted.
    return static_cast<std::size_t>(
        std::count_if(open.begin(), open.end(), [&](const auto& l) { return l != caller; }));
}

// Goes by the order of window_labels, not by which window lies on top: where two overlap, the
// earlier label wins.
std::optional<std::string> window_under(const AppHandle& app, std::string_view exclude, Point point) {
    for (const auto& label : app.window_labels()) {
        if (label == exclude) continue;
        const WindowFacts f = app.window_facts(label);
        // All four facts must be present before they are dereferenced below; an unknown state
        // counts as no match.
        if (!f.minimized || !f.visible || !f.position || !f.size) continue;
        if (*f.minimized || !*f.visible) continue;
        const Rect outer{static_cast<int>(f.position->x), static_cast<int>(f.position->y), f.size->width,
                         f.size->height};
        if (outer.contains(point)) return label;
    }
    return std::nullopt;
}

Result<void> build_window(AppHandle& app, std::string_view source, const std::string& label, bool side,
                          std::optional<Point> pointer) {
    // The only step that can fail, and it comes first, so on an error nothing has been placed or
    // shown.
    if (auto made = app.create_window(label); !made) {
        return AppError::general("ウィンドウを開けませんでした: " + made.error().to_string())
            .with_message("windows.error.open");
    }
    // If the source has closed by now its facts are absent. plan_placement then uses 1440 by 900
    // at a pointer that lies on some monitor, and otherwise returns an empty placement.
    const WindowFacts facts = app.window_facts(source);
    const std::vector<Monitor> monitors = app.monitors();
    // GTK has no failure to show a window, so there is no error here.
    app.show_window(label, plan_placement(facts, monitors, pointer, side));
    return {};
}

}  // namespace windows
