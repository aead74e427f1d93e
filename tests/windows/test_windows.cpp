/*
 * Checks the window registry by itself and through a fake application, along with the choice of a
 * target window and the exit rules. A hand-off starts with push, which queues it under a label and
 * returns a receiver for the source. take_handoff removes it from the queue, and finish_handoff
 * sends the target's answer to the receiver. cancel and destroyed end it without an answer, which
 * the receiver sees as closed. The registry is idle only when neither queued hand-offs nor waiters
 * remain, which is how these tests detect leftovers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "app/events.h"
#include "windows/fake_app.h"
#include "windows/windows.h"

using testing_windows::FakeApp;
using testing_windows::shown_at;
using namespace std::chrono_literals;

namespace {

// The meta is a fixed text whose handoffId does not match id; the registry goes by the id field
// and does not look inside the meta.
windows::Handoff handoff(std::string id, std::string pdf = "%PDF") {
    return {std::move(id), "{\"handoffId\":\"x\"}", std::vector<std::uint8_t>(pdf.begin(), pdf.end())};
}

// The outcome a source hears, waiting briefly: nullopt while nothing came.
std::optional<windows::oneshot::Outcome<bool>> heard(windows::oneshot::Receiver<bool>& r) {
    // Empty means nothing happened within 20 ms, while a closed channel gives an outcome whose
    // closed() is true. Tests rely on that difference.
    return r.wait_for(20ms);
}

}  // namespace

TEST(TargetWindow, FocusedThenMainThenAny) {
    struct Case {
        std::vector<std::string> open;
        std::optional<std::string> focused;
        std::optional<std::string> want;
    };
    for (const Case& c : {
             // The last focused window counts only while it is open: "w-gone" falls back to main,
             // or to whatever is open if main is not. With no window open the result is empty,
             // even though "main" was focused.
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

TEST(WindowRegistry, FocusAndDestroy) {
    windows::Windows reg;
    reg.focused("main");
    reg.focused("w-1");
    EXPECT_EQ(reg.last_focused(), "w-1");
    // Closing a window that is not the last focused one changes nothing. Closing the focused one
    // clears the memory instead of going back to an earlier window.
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

TEST(HandoffRegistry, TakenInPushOrderAndTheEmptiedQueueGoes) {
    windows::Windows reg;
    auto a = reg.push("w-1", handoff("a"));
    auto b = reg.push("w-1", handoff("b"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reg.take_handoff("w-1")->id, "a");
    EXPECT_EQ(reg.take_handoff("w-1")->id, "b");
    EXPECT_EQ(reg.take_handoff("w-1"), std::nullopt);
    // Taking leaves the waiters; answering them leaves nothing at all.
    EXPECT_FALSE(reg.idle());
    EXPECT_TRUE(reg.finish_handoff("w-1", "a", true));
    EXPECT_TRUE(reg.finish_handoff("w-1", "b", true));
    EXPECT_TRUE(reg.idle());
    // A label that never had a hand-off behaves like one whose queue was emptied.
    EXPECT_EQ(reg.take_handoff("main"), std::nullopt);
}

TEST(HandoffRegistry, FramedAsLengthMetaThenBytes) {
    struct Case {
        std::string meta;
        std::string pdf;
    };
    // The 300-byte meta needs the second length byte, and it is not JSON, so framing has to treat
    // the meta as plain bytes.
    for (const Case& c :
         {Case{"{\"path\":\"/a.pdf\"}", ""}, Case{"{}", "%PDF-1.7 body"}, Case{std::string(300, 'm'), "x"}}) {
        windows::Handoff h{"id", c.meta, std::vector<std::uint8_t>(c.pdf.begin(), c.pdf.end())};
        auto framed = windows::frame_handoff(h);
        ASSERT_EQ(framed.size(), 4 + c.meta.size() + c.pdf.size());
        // The length is little-endian: 300 is 0x012C, stored as 2C 01 00 00. The cast on the last
        // byte keeps the shift by 24 out of the sign bit of int.
        const std::uint32_t n = framed[0] | framed[1] << 8 | framed[2] << 16 | std::uint32_t(framed[3]) << 24;
        EXPECT_EQ(n, c.meta.size());
        EXPECT_EQ(std::string(framed.begin() + 4, framed.begin() + 4 + n), c.meta);
        EXPECT_EQ(std::string(framed.begin() + 4 + n, framed.end()), c.pdf);
    }
}

TEST(HandoffRegistry, OnlyTheTargetAnswersAndItsFlagArrives) {
    // An answer of false is still delivered as a value and must not look like a closed channel.
    for (bool ok : {true, false}) {
        windows::Windows reg;
        auto rx = reg.push("w-1", handoff("h"));
        ASSERT_TRUE(rx);
        ASSERT_TRUE(reg.take_handoff("w-1"));
        // Another window's answer is refused and the waiter stays.
        EXPECT_FALSE(reg.finish_handoff("w-2", "h", true));
        EXPECT_FALSE(heard(*rx));
        // The label is right here but the id is unknown; both have to match before a waiter is
        // answered.
        EXPECT_FALSE(reg.finish_handoff("w-1", "other", true));
        EXPECT_TRUE(reg.finish_handoff("w-1", "h", ok));
        auto outcome = heard(*rx);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->value, ok);
        // Answered once; a late cancel finds nothing.
        EXPECT_FALSE(reg.finish_handoff("w-1", "h", ok));
        EXPECT_FALSE(reg.cancel("h"));
        EXPECT_TRUE(reg.idle());
    }
}

TEST(HandoffRegistry, AnAnswerNobodyHearsIsFalse) {
    windows::Windows reg;
    {
        auto rx = reg.push("w-1", handoff("h"));
        ASSERT_TRUE(rx);
    }
    // Label and id match, but the receiver went out of scope, so the send fails. The target
    // thereby learns that the source has stopped waiting.
    EXPECT_FALSE(reg.finish_handoff("w-1", "h", true));
}

TEST(HandoffRegistry, DestroyedTargetClosesItsWaitersBeforeAndAfterTaking) {
    // Before taking, both the queue entry and the waiter exist; afterwards only the waiter does.
    // Destroying the window has to clear either state.
    for (bool taken : {false, true}) {
        windows::Windows reg;
        auto mine = reg.push("w-1", handoff("h1"));
        auto other = reg.push("w-2", handoff("h2"));
        ASSERT_TRUE(mine && other);
        if (taken) {
            ASSERT_TRUE(reg.take_handoff("w-1"));
        }
        reg.destroyed("w-1");
        auto outcome = heard(*mine);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->closed());  // closed, not "not opened"
        EXPECT_EQ(reg.take_handoff("w-1"), std::nullopt);
        EXPECT_FALSE(reg.finish_handoff("w-1", "h1", true));
        // The other window's hand-off is untouched.
        EXPECT_FALSE(heard(*other));
        EXPECT_EQ(reg.take_handoff("w-2")->id, "h2");
        EXPECT_TRUE(reg.finish_handoff("w-2", "h2", true));
        EXPECT_TRUE(reg.idle());
    }
}

TEST(HandoffRegistry, CancelRemovesQueuedAndWaiting) {
    windows::Windows reg;
    auto a = reg.push("w-1", handoff("a"));
    auto b = reg.push("w-1", handoff("b"));
    ASSERT_TRUE(a && b);
    // A cancelled hand-off leaves the queue too, otherwise the window would still open a document
    // whose source has given up. The next take therefore returns b.
    EXPECT_TRUE(reg.cancel("a"));
    EXPECT_TRUE(heard(*a)->closed());
    EXPECT_FALSE(reg.cancel("a"));
    EXPECT_EQ(reg.take_handoff("w-1")->id, "b");
    // b is already taken, so only its waiter is left, and cancelling that still counts as success.
    EXPECT_TRUE(reg.cancel("b"));
    EXPECT_TRUE(reg.idle());
}

TEST(HandoffRegistry, ASecondPushOfAnIdClosesTheFirstReceiver) {
    windows::Windows reg;
    auto first = reg.push("w-1", handoff("h"));
    auto second = reg.push("w-2", handoff("h"));
    ASSERT_TRUE(first && second);
    // Waiters are found by id across all windows, so the second push replaces the first waiter.
    // From then on only w-2 may answer for "h".
    EXPECT_TRUE(heard(*first)->closed());
    EXPECT_FALSE(reg.finish_handoff("w-1", "h", true));
    EXPECT_TRUE(reg.finish_handoff("w-2", "h", true));
    EXPECT_EQ(heard(*second)->value, true);
}

TEST(HandoffRegistry, ConcurrentMovesLeaveNothingBehind) {
    windows::Windows reg;
    constexpr int kThreads = 8;
    constexpr int kMoves = 300;
    // Atomic because all the threads count into it.
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Eight threads share three labels, so they take and destroy each other's hand-offs,
            // while ids such as "5-17" stay unique to one move.
            const std::string label = "w-" + std::to_string(t % 3);
            for (int i = 0; i < kMoves; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                auto rx = reg.push(label, handoff(id, ""));
                // A failed ASSERT returns only from this lambda; the other threads carry on.
                ASSERT_TRUE(rx);
                switch (i % 3) {
                    case 0:
                        (void)reg.cancel(id);
                        break;
                    case 1:
                        // Whoever's hand-off it is: finishing takes only one's own.
                        (void)reg.take_handoff(label);
                        // This may fail when another thread has just destroyed the label and
                        // closed the waiter. The cancel that follows clears what is left, and does
                        // nothing after a successful finish.
                        if (reg.finish_handoff(label, id, true)) ++answered;
                        (void)reg.cancel(id);
                        break;
                    case 2:
                        // This also ends the moves other threads have pending on the same label,
                        // which is why their own steps have to tolerate a missing waiter.
                        reg.destroyed(label);
                        break;
                }
            }
        });
    }
    // The registry can be judged only after every thread has stopped, since a running one may have
    // a move pending.
    for (auto& t : threads) t.join();
    // Every move ended in its own cancel or its target's destruction.
    EXPECT_TRUE(reg.idle());
    // Guards against a run in which destruction always won and no answer was ever delivered.
    EXPECT_GT(answered.load(), 0);
}

TEST(WindowCount, OthersThanTheCaller) {
    EXPECT_EQ(windows::other_window_count(FakeApp({"main"}), "main"), 0u);
    FakeApp three({"main", "w-1", "w-2"});
    // The count leaves out the caller whichever of the three it is, not just main.
    for (const char* label : {"main", "w-1", "w-2"}) EXPECT_EQ(windows::other_window_count(three, label), 2u);
}

TEST(WindowUnder, SkipsHiddenMinimisedUnreadableAndTheSource) {
    // The three windows to be skipped stand before w-3 and cover the same area, so getting w-3
    // shows that each of them was passed over.
    FakeApp app({"main", "w-min", "w-hidden", "w-blind", "w-2", "w-3"});
    app.facts["main"] = shown_at(0, 0, 1000, 800);
    app.facts["w-min"] = shown_at(0, 0, 1000, 800);
    app.facts["w-min"].minimized = true;
    app.facts["w-hidden"] = shown_at(0, 0, 1000, 800);
    app.facts["w-hidden"].visible = false;
    app.facts["w-blind"] = shown_at(0, 0, 1000, 800);
    app.facts["w-blind"].position.reset();
    app.facts["w-2"] = shown_at(2000, 100, 500, 500);
    app.facts["w-3"] = shown_at(0, 0, 1000, 800);
    struct Case {
        std::string exclude;
        windows::Point at;
        std::optional<std::string> want;
    };
    for (const Case& c : {
             // "w-9" is not open, so nothing is excluded and main wins over w-3, which covers the
             // same point later in the list. w-2 covers x 2000 to 2499 and y 100 to 599: its first
             // and last pixels hit, one further misses.
             Case{"w-9", {50, 50}, "main"},
             Case{"main", {50, 50}, "w-3"},
             Case{"main", {2000, 100}, "w-2"},
             Case{"main", {2499, 599}, "w-2"},
             // The right and bottom edges are outside.
             Case{"main", {2500, 599}, std::nullopt},
             Case{"main", {2000, 600}, std::nullopt},
             Case{"main", {1000, 10}, std::nullopt},
         }) {
        EXPECT_EQ(windows::window_under(app, c.exclude, c.at), c.want) << c.exclude << " " << c.at.x;
    }
}

TEST(WindowExit, PreventedWhileWindowsAreOpen) {
    FakeApp app({"main", "w-1"});
    app.refusing = {"main", "w-1"};
    // True means the exit is held back. Open windows are asked to close instead, and here both
    // refuse.
    EXPECT_TRUE(app::on_exit_requested(app));
    // Compared as sets, because the order of asking does not matter.
    EXPECT_EQ(std::set<std::string>(app.asked.begin(), app.asked.end()),
              (std::set<std::string>{"main", "w-1"}));
    EXPECT_EQ(app.window_labels().size(), 2u);

    FakeApp none({});
    // With no window left there is nothing to ask, so the exit goes ahead.
    EXPECT_FALSE(app::on_exit_requested(none));
}

TEST(WindowExit, QuitClosesOneByOneAndARefusingWindowKeepsTheAppAlive) {
    FakeApp app({"main", "w-1", "w-2"});
    app.refusing = {"w-1"};
    app.unreachable = {"main"};
    // Menu items other than quit must not ask any window to close.
    app::on_menu_event(app, "something_else");
    EXPECT_TRUE(app.asked.empty());
    app::on_menu_event(app, app::kQuitItem);
    // The unreachable window did not stop the request to the others.
    EXPECT_EQ(app.asked.size(), 3u);
    // Only w-2 closed: w-1 refused, and main stays because its request did not get through.
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "w-1"}));
    // Checked while the refusals still stand, because an exit request asks the windows to close as
    // well.
    EXPECT_TRUE(app::on_exit_requested(app));
    app.refusing.clear();
    app.unreachable.clear();
    app.close("main");
    app.close("w-1");
    EXPECT_FALSE(app::on_exit_requested(app));
}
