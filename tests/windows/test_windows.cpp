#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/events.h"
#include "windows/windows.h"

namespace {

// Windows that answer a close request the way their page decides.
class FakeApp : public windows::AppHandle {
public:
    explicit FakeApp(std::vector<std::string> open) : open_(std::move(open)) {}
    windows::Windows& registry() override { return registry_; }
    std::vector<std::string> window_labels() const override { return open_; }
    bool request_close(std::string_view label) override {
        asked.push_back(std::string(label));
        if (unreachable.count(std::string(label))) return false;
        if (!refusing.count(std::string(label))) close(label);
        return true;
    }
    void close(std::string_view label) {
        open_.erase(std::remove(open_.begin(), open_.end(), label), open_.end());
        app::on_window_event(*this, label, windows::WindowEvent::Destroyed);
    }

    std::vector<std::string> asked;
    std::set<std::string> refusing;
    std::set<std::string> unreachable;

private:
    std::vector<std::string> open_;
    windows::Windows registry_;
};

}  // namespace

TEST(TargetWindow, FocusedThenMainThenAny) {
    struct Case {
        std::vector<std::string> open;
        std::optional<std::string> focused;
        std::optional<std::string> want;
    };
    for (const Case& c : {
             Case{{"main", "w-1"}, "w-1", "w-1"},
             Case{{"main", "w-1"}, std::nullopt, "main"},
             Case{{"main", "w-1"}, "w-gone", "main"},
             Case{{"w-2"}, "w-gone", "w-2"},
             Case{{}, "main", std::nullopt},
         }) {
        FakeApp app(c.open);
        if (c.focused) app::on_window_event(app, *c.focused, windows::WindowEvent::Focused);
        EXPECT_EQ(windows::target_window(app), c.want);
    }
}

TEST(Registry, FocusAndDestroy) {
    windows::Windows reg;
    reg.focused("main");
    reg.focused("w-1");
    EXPECT_EQ(reg.last_focused(), "w-1");
    reg.destroyed("main");
    EXPECT_EQ(reg.last_focused(), "w-1");
    reg.destroyed("w-1");
    EXPECT_EQ(reg.last_focused(), std::nullopt);

    // Losing the focus changes nothing.
    FakeApp app({"main"});
    app::on_window_event(app, "main", windows::WindowEvent::Focused);
    app::on_window_event(app, "main", windows::WindowEvent::Unfocused);
    EXPECT_EQ(app.registry().last_focused(), "main");
}

TEST(Registry, DestroyedDropsQueueAndFailsItsWaiters) {
    windows::Windows reg;
    reg.queue_handoff("w-1", {"h1", "{}", "%PDF"});
    reg.queue_handoff("w-2", {"h2", "{}", "%PDF"});
    std::vector<std::pair<std::string, bool>> told;
    auto waiter = [&](std::string id, std::string target) {
        reg.add_waiter(id, {target, [&told, id](bool ok) {
                                told.emplace_back(id, ok);
                                return true;
                            }});
    };
    waiter("h1", "w-1");
    waiter("h2", "w-2");
    reg.destroyed("w-1");
    EXPECT_EQ(reg.take_handoff("w-1"), std::nullopt);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{"h1", false}}));
    EXPECT_FALSE(reg.finish_handoff("w-1", "h1", true));  // already gone
    EXPECT_FALSE(reg.finish_handoff("w-3", "h2", true));  // someone else's
    EXPECT_TRUE(reg.finish_handoff("w-2", "h2", true));
    EXPECT_EQ(told.back(), (std::pair<std::string, bool>{"h2", true}));
    ASSERT_TRUE(reg.take_handoff("w-2").has_value());
    EXPECT_EQ(reg.take_handoff("w-2"), std::nullopt);
}

TEST(Exit, PreventedWhileWindowsAreOpen) {
    FakeApp app({"main", "w-1"});
    app.refusing = {"main", "w-1"};
    EXPECT_TRUE(app::on_exit_requested(app));
    EXPECT_EQ(std::set<std::string>(app.asked.begin(), app.asked.end()), (std::set<std::string>{"main", "w-1"}));
    EXPECT_EQ(app.window_labels().size(), 2u);

    FakeApp none({});
    EXPECT_FALSE(app::on_exit_requested(none));
}

TEST(Exit, QuitClosesOneByOneAndARefusingWindowKeepsTheAppAlive) {
    FakeApp app({"main", "w-1", "w-2"});
    app.refusing = {"w-1"};
    app.unreachable = {"main"};
    app::on_menu_event(app, "something_else");
    EXPECT_TRUE(app.asked.empty());
    app::on_menu_event(app, app::kQuitItem);
    // The unreachable window did not stop the request to the others.
    EXPECT_EQ(app.asked.size(), 3u);
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "w-1"}));
    EXPECT_TRUE(app::on_exit_requested(app));
    app.refusing.clear();
    app.unreachable.clear();
    app.close("main");
    app.close("w-1");
    EXPECT_FALSE(app::on_exit_requested(app));
}
