// The GTK window layer on a real X server with two screens and a window
// manager (tests/x11/two-screens.sh sets SW_TWO_SCREENS): facts read in
// physical pixels, placement beside and at the pointer, shown by GTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "platform/linux/window_geometry.h"
#include "windows/windows.h"

namespace {

using namespace std::chrono_literals;

// Plain GTK windows behind the application handle.
class GtkWindows : public windows::AppHandle {
  public:
    ~GtkWindows() override {
        for (auto& [label, w] : windows_) gtk_widget_destroy(GTK_WIDGET(w));
    }
    windows::Windows& registry() override { return registry_; }
    void post(std::function<void()> work) override { work(); }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, w] : windows_) out.push_back(label);
        return out;
    }
    bool request_close(std::string_view) override { return false; }
    windows::WindowFacts window_facts(std::string_view label) const override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? windows::WindowFacts{} : platform::geometry::facts(it->second);
    }
    std::optional<windows::Point> pointer() const override {
        return platform::geometry::pointer(gdk_display_get_default());
    }
    std::vector<windows::Monitor> monitors() const override {
        return platform::geometry::monitors(gdk_display_get_default());
    }
    Result<void> create_window(const std::string& label) override {
        auto* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(w, label.c_str());
        gtk_window_set_default_size(w, 1440, 900);
        // The window manager keeps a program-placed frame on screen: a frame
        // around a window clamped to the work area's edge would be moved in
        // by its own width. Undecorated, the corner checked is ours.
        if (label == "cursor") gtk_window_set_decorated(w, FALSE);
        windows_[label] = w;
        return {};
    }
    void show_window(std::string_view label, const windows::Placement& p) override {
        platform::geometry::show(windows_.at(std::string(label)), p);
    }
    void focus_window(std::string_view label) override {
        platform::geometry::present(windows_.at(std::string(label)));
    }
    void destroy_window(std::string_view label) override {}
    GtkWindow* gtk(const std::string& label) { return windows_.at(label); }

  private:
    windows::Windows registry_;
    std::map<std::string, GtkWindow*> windows_;
};

// Runs the main loop until `check` holds or 5 s pass.
bool settle(const std::function<bool()>& check) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

std::string describe(const windows::WindowFacts& f) {
    if (!f.position || !f.size) return "unread";
    return std::to_string(int(f.position->x)) + "," + std::to_string(int(f.position->y)) + " " +
           std::to_string(f.size->width) + "x" + std::to_string(f.size->height) +
           (f.maximized.value_or(false) ? " maximised" : "");
}

bool placed(const windows::WindowFacts& f, int x, int y, int w, int h) {
    return f.position && f.size && !f.maximized.value_or(true) && f.position->x == x && f.position->y == y &&
           f.size->width == w && f.size->height == h;
}

}  // namespace

TEST(WindowLayer, BesideOnTheOtherScreenAndAtThePointer) {
    if (!std::getenv("SW_TWO_SCREENS")) GTEST_SKIP() << "runs under tests/x11/two-screens.sh";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWindows app;
    ASSERT_EQ(app.monitors().size(), 2u);

    // The source: (100,100), 1200x800, on the left screen.
    ASSERT_TRUE(app.create_window("source"));
    app.show_window("source", windows::Placement{windows::Point{100, 100}, windows::Size{1200, 800}, false});
    ASSERT_TRUE(settle([&] { return placed(app.window_facts("source"), 100, 100, 1200, 800); }))
        << describe(app.window_facts("source"));
    const auto source = app.window_facts("source");
    ASSERT_TRUE(source.monitor);
    EXPECT_EQ(source.monitor->geometry.x, 0);

    // "side": maximised on the right screen; un-maximised at (1960,40).
    ASSERT_TRUE(windows::build_window(app, "source", "side", true, std::nullopt));
    ASSERT_TRUE(settle([&] {
        auto f = app.window_facts("side");
        return f.maximized.value_or(false) && f.monitor && f.monitor->geometry.x == 1920;
    })) << describe(app.window_facts("side"));
    gtk_window_unmaximize(app.gtk("side"));
    EXPECT_TRUE(settle([&] { return placed(app.window_facts("side"), 1960, 40, 1200, 800); }))
        << describe(app.window_facts("side"));

    // "cursor" near the right screen's corner: kept inside its work area.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* mouse = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_warp(mouse, gdk_display_get_default_screen(display), 3800, 1000);
    ASSERT_TRUE(settle([&] { return app.pointer() == windows::Point{3800, 1000}; }));
    ASSERT_TRUE(windows::build_window(app, "source", "cursor", false, app.pointer()));
    EXPECT_TRUE(settle([&] { return placed(app.window_facts("cursor"), 2640, 280, 1200, 800); }))
        << describe(app.window_facts("cursor"));
}
