// Windows without a display: their facts, the pointer and the screens are
// what a test sets; main-thread work runs at once on the calling thread.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/events.h"
#include "windows/windows.h"

namespace testing_windows {

// Stands in for the application behind windows::AppHandle. Tests set the public fields to choose
// how windows behave and read the lists afterwards to see what was asked for. The open windows are
// private and change through create_window and close.
class FakeApp : public windows::AppHandle {
  public:
    explicit FakeApp(std::vector<std::string> open) : open_(std::move(open)) {}

    windows::Windows& registry() override { return *registry_; }
    // Shares ownership, so a test can keep the registry alive after this object is gone.
    std::shared_ptr<windows::Windows> registry_handle() { return registry_; }
    // The work is finished when this returns. A caller that holds a non-recursive lock which the
    // work also takes would deadlock.
    void post(std::function<void()> work) override { work(); }
    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(mutex_);
        return open_;
    }
    // The request is recorded whatever comes of it. An unreachable window gives false, a refusing
    // one gives true but stays open, and any other is closed before this returns. A label in both
    // sets counts as unreachable.
    bool request_close(std::string_view label) override {
        asked.push_back(std::string(label));
        if (unreachable.count(std::string(label))) return false;
        if (!refusing.count(std::string(label))) close(label);
        return true;
    }
    // Facts are looked up by label alone, whether or not the window is open; a label without an
    // entry gets default facts.
    windows::WindowFacts window_facts(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        auto it = facts.find(std::string(label));
        return it == facts.end() ? windows::WindowFacts{} : it->second;
    }
    std::optional<windows::Point> pointer() const override { return pointer_at; }
    std::vector<windows::Monitor> monitors() const override { return screens; }
    Result<void> create_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        // A failed creation is not entered in created, and half_made has an effect only together
        // with fail_create.
        if (fail_create) {
            // A half-made window stays open until someone destroys it.
            if (half_made) open_.push_back(label);
            return AppError::general("no display");
        }
        open_.push_back(label);
        created.push_back(label);
        return {};
    }
    // Just records the call; the facts do not change, so a test that needs the window visible sets
    // that itself.
    void show_window(std::string_view label, const windows::Placement& placement) override {
        std::lock_guard lock(mutex_);
        shown.emplace_back(std::string(label), placement);
    }
    void focus_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        focused.push_back(std::string(label));
    }
    // Closes even a window listed in refusing, and leaves no entry in asked.
    void destroy_window(std::string_view label) override { close(label); }

    // As the shell does: the window goes, then the registry hears of it.
    void close(std::string_view label) {
        // Decides whether the event is sent: closing a label that is not open does nothing, so a
        // second close does not announce the window again.
        bool was_open = false;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find(open_.begin(), open_.end(), label);
            was_open = it != open_.end();
            if (was_open) open_.erase(it);
        }
        // Sent after the lock is released, because a handler may call back into methods such as
        // window_labels, which take the same non-recursive mutex.
        if (was_open) app::on_window_event(*this, label, windows::WindowEvent::Destroyed);
    }

    std::vector<std::string> asked;
    std::set<std::string> refusing;
    std::set<std::string> unreachable;
    std::map<std::string, windows::WindowFacts> facts;
    std::optional<windows::Point> pointer_at;
    std::vector<windows::Monitor> screens;
    bool fail_create = false;
    bool half_made = false;
    std::vector<std::string> created;
    std::vector<std::pair<std::string, windows::Placement>> shown;
    std::vector<std::string> focused;

  private:
    // Guards open_ and is also held while the methods read facts or add to created, shown and
    // focused. It is mutable so that the const queries can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> open_;
    std::shared_ptr<windows::Windows> registry_ = std::make_shared<windows::Windows>();
};

// A window that is visible and not minimised, at a corner with a size.
inline windows::WindowFacts shown_at(int x, int y, int width, int height) {
    windows::WindowFacts f;
    f.scale = 1;
    f.maximized = false;
    f.minimized = false;
    f.visible = true;
    // The casts are needed because brace initialisation does not allow an int variable to narrow
    // to double.
    f.position = windows::Point{static_cast<double>(x), static_cast<double>(y)};
    f.size = windows::Size{width, height};
    return f;
}

}  // namespace testing_windows
