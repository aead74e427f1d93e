/*
 * Checks how menu text becomes key combinations, how menus are edited and activated, and how key
 * presses reach an installed menu. The model tests build entries in memory and look at results and
 * error texts. The last test opens real GTK windows on a virtual X server that starts on first
 * use. There a synthetic press goes through a window's key handling to the menu and comes out as
 * an item id in the event handler.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/menu.h"

using platform::menu::KeyCombo;
using platform::menu::MenuEntry;
using platform::menu::parse_accelerator;

TEST(MenuAccelerator, ReadsTheAcceleratorText) {
    struct Case {
        const char* text;
        std::optional<KeyCombo> expected;
    };
    // Letters come out as the lower-case keyval whatever their case in the text, and Shift appears
    // only where it is named. In "Ctrl++" the last plus is the key itself, while "Ctrl+" has a
    // modifier and no key and gives no combination.
    const Case cases[] = {
        {"CmdOrCtrl+Q", KeyCombo{GDK_KEY_q, GDK_CONTROL_MASK}},
        {"CommandOrControl+q", KeyCombo{GDK_KEY_q, GDK_CONTROL_MASK}},
        {"Ctrl+Shift+S", KeyCombo{GDK_KEY_s, GDK_CONTROL_MASK | GDK_SHIFT_MASK}},
        {"Alt+F4", KeyCombo{GDK_KEY_F4, GDK_MOD1_MASK}},
        {"Ctrl++", KeyCombo{GDK_KEY_plus, GDK_CONTROL_MASK}},
        {"Ctrl+1", KeyCombo{GDK_KEY_1, GDK_CONTROL_MASK}},
        {"", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl+Q+W", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+NoSuchKey", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
}

TEST(MenuModel, DefaultBarIsOneApplicationSubmenuEndingInQuit) {
    platform::menu::MenuService menus;
    auto bar = menus.default_menu();
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(bar.ok());
    ASSERT_EQ((*bar)->entries.size(), 1u);
    const auto& app = *(*bar)->entries[0];
    EXPECT_TRUE(app.is_submenu());
    EXPECT_EQ(app.text, "Sorrelwick");
    ASSERT_FALSE(app.items.empty());
    EXPECT_EQ(app.items.back()->id, "quit");
}

TEST(MenuModel, OperationsFailThroughTheFaultHook) {
    platform::menu::MenuService menus;
    // The hook's text comes back unchanged as the error, so each expected string is "no " followed
    // by the operation's name.
    menus.set_fault_hook([](std::string_view op) -> std::optional<std::string> {
        return std::string("no ") + std::string(op);
    });
    // With one item in the submenu, index 0 exists, so removing it can fail only through the hook.
    auto sub = platform::menu::make_submenu("App", {platform::menu::make_item("a", "A")});
    EXPECT_EQ(menus.default_menu().error().to_string(), "no default_menu");
    EXPECT_EQ(menus.submenu_items(*sub).error().to_string(), "no submenu_items");
    EXPECT_EQ(menus.remove_at(*sub, 0).error().to_string(), "no remove_at");
    EXPECT_EQ(menus.append(*sub, platform::menu::make_item("b", "B")).error().to_string(), "no append");
    EXPECT_EQ(menus.set_app_menu(std::make_shared<platform::menu::MenuBar>()).error().to_string(),
              "no set_app_menu");
    EXPECT_EQ(sub->items.size(), 1u);
    // A failed set_app_menu leaves no menu installed.
    EXPECT_FALSE(menus.app_menu());
}

TEST(MenuModel, RemovingOutOfRangeFails) {
    platform::menu::MenuService menus;
    auto sub = platform::menu::make_submenu("App", {});
    EXPECT_FALSE(menus.remove_at(*sub, 0).ok());
    // A plain item is no submenu, so removing from it has to fail as well.
    auto item = platform::menu::make_item("a", "A");
    EXPECT_FALSE(menus.remove_at(*item, 0).ok());
}

TEST(MenuModel, ActivationSendsTheIdOfAnEnabledItem) {
    platform::menu::MenuService menus;
    std::vector<std::string> seen;
    // The view is copied into a string, since it need not outlive the call.
    menus.set_event_handler([&](std::string_view id) { seen.emplace_back(id); });
    auto quit = platform::menu::make_item("sorrelwick_quit", "Quit Sorrelwick");
    auto off = platform::menu::make_item("off", "Off");
    off->enabled = false;
    auto bar = std::make_shared<platform::menu::MenuBar>();
    bar->entries.push_back(platform::menu::make_submenu("App", {off, quit}));

    EXPECT_FALSE(menus.activate("sorrelwick_quit"));  // nothing installed yet
    ASSERT_TRUE(menus.set_app_menu(bar).ok());
    EXPECT_TRUE(menus.activate("sorrelwick_quit"));
    // "off" is in the installed bar but disabled, while "nope" is not in it at all; both give
    // false.
    EXPECT_FALSE(menus.activate("off"));
    EXPECT_FALSE(menus.activate("nope"));
    EXPECT_EQ(seen, std::vector<std::string>{"sorrelwick_quit"});
}

namespace {

// A private X server for the tests that need real windows, always: windows
// on the developer's own desktop would be raised and left behind there.
class Xvfb {
  public:
    // With -displayfd the server picks a free display number itself and writes it to the given
    // descriptor, so parallel runs do not collide on a fixed number.
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // pipe() leaves close-on-exec unset, so the write end survives the exec and its number
            // can be passed as an argument.
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                     "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the display number and a newline once it accepts clients.
        std::string number;
        // The parent's copy of the write end is closed by now, so a server that dies early gives
        // end of file here instead of a hang. The bytes "99" and a newline make DISPLAY ":99".
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // Covers a failed fork, a failed exec and a server that exits before writing its number.
        if (number.empty()) {
            why_ = "Xvfb did not start";
            return;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ready_ = true;
    }
    ~Xvfb() {
        // The check matters: kill() with -1, the initial value, would signal every process this
        // user may signal. waitpid then reaps the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

  private:
    std::string why_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The server starts at the first call and is stopped when the process's statics are destroyed.
Xvfb& display() {
    static Xvfb server;
    return server;
}

bool gtk_ready() {
    // The order counts: display() sets DISPLAY and the comma expression sets the backend before
    // GTK reads either. The result is kept, so GTK is initialised at most once here.
    static bool ok =
        display().ready() && (::setenv("GDK_BACKEND", "x11", 1), gtk_init_check(nullptr, nullptr));
    return ok;
}

// Sends a key press through the window's own key handling, as a keyboard
// would: the window first, then its focused widget.
bool press(GtkWidget* window, guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference on the window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) &&
        n_keys > 0) {
        // Some GTK key lookups go by hardware keycode rather than keyval, so the first keycode
        // that yields this keyval is filled in.
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
    }
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Delivery is synchronous: handlers have run by the time this returns, so callers can check
    // results without a main loop.
    gboolean handled = gtk_widget_event(window, event);
    gdk_event_free(event);
    return handled;
}

GtkWidget* window_with_entry(GtkWidget** entry) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    *entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), *entry);
    gtk_widget_show_all(window);
    // Focus goes to the entry so that it competes with the menu for each key. The pending events
    // are then drained to let showing and focusing take effect.
    gtk_widget_grab_focus(*entry);
    while (gtk_events_pending()) gtk_main_iteration();
    return window;
}

}  // namespace

TEST(MenuAccelerator, CtrlQReachesTheMenuBeforeTheFocusedWidgetOfEachWindow) {
    if (!gtk_ready())
        GTEST_SKIP() << (display().ready() ? "GTK cannot open " + std::string(std::getenv("DISPLAY"))
                                           : display().why());
    auto& menus = platform::menu::application_menus();
    std::vector<std::string> seen;
    // The handler refers to the local vector while the service lives on after the test, so it is
    // cleared at the end.
    menus.set_event_handler([&](std::string_view id) { seen.emplace_back(id); });

    GtkWidget* early_entry = nullptr;
    GtkWidget* early = window_with_entry(&early_entry);
    platform::menu::enable_window_accelerators();
    platform::menu::attach_accelerators(GTK_WINDOW(early));  // before any menu is installed

    auto bar = std::make_shared<platform::menu::MenuBar>();
    bar->entries.push_back(platform::menu::make_submenu(
        "Sorrelwick", {platform::menu::make_item("sorrelwick_quit", "Quit Sorrelwick", MenuEntry::Kind::Plain,
                                                 "CmdOrCtrl+Q")}));
    ASSERT_TRUE(menus.set_app_menu(bar).ok());

    GtkWidget* late_entry = nullptr;
    GtkWidget* late = window_with_entry(&late_entry);  // made after the menu was installed
    platform::menu::attach_accelerators(GTK_WINDOW(late));

    EXPECT_TRUE(press(early, GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_TRUE(press(late, GDK_KEY_q, GDK_CONTROL_MASK));
    // One id for each press: neither window reports the item twice.
    EXPECT_EQ(seen, (std::vector<std::string>{"sorrelwick_quit", "sorrelwick_quit"}));

    // A plain "q" is the focused widget's.
    EXPECT_TRUE(press(late, GDK_KEY_q, static_cast<GdkModifierType>(0)));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(late_entry)), "q");
    // The early entry is still empty, so its Ctrl+Q did not fall through as typed text.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(early_entry)), "");
    EXPECT_EQ(seen.size(), 2u);

    // A new menu without the accelerator takes it away.
    auto plain = std::make_shared<platform::menu::MenuBar>();
    plain->entries.push_back(
        platform::menu::make_submenu("Sorrelwick", {platform::menu::make_item("x", "X")}));
    ASSERT_TRUE(menus.set_app_menu(plain).ok());
    // The return value is ignored, as the entry may treat the key as it likes; what counts is that
    // no third id arrives.
    press(early, GDK_KEY_q, GDK_CONTROL_MASK);
    EXPECT_EQ(seen.size(), 2u);

    menus.set_event_handler(nullptr);
    gtk_widget_destroy(early);
    gtk_widget_destroy(late);
}
