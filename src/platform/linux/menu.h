// The application menu: an in-memory tree of submenus and items, kept by us
// because nothing on screen shows it. Its one job is the Quit item: its text
// follows the interface language, and its accelerator works in every window.
//
// Every operation answers an error value, as the platform's menu calls do;
// tests make any of them fail through the fault hook. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

typedef struct _GtkWindow GtkWindow;

namespace platform::menu {

struct MenuEntry {
    enum class Kind { Submenu, Plain, Check, Separator };

    Kind kind = Kind::Plain;
    std::string id;
    std::string text;
    bool enabled = true;
    std::string accelerator;                        // "CmdOrCtrl+Q"; empty for none
    bool checked = false;                           // check items
    std::vector<std::shared_ptr<MenuEntry>> items;  // a submenu's entries

    bool is_submenu() const { return kind == Kind::Submenu; }
};
using Entry = std::shared_ptr<MenuEntry>;

struct MenuBar {
    std::vector<Entry> entries;
};
using Bar = std::shared_ptr<MenuBar>;

Entry make_submenu(std::string text, std::vector<Entry> items);
Entry make_item(std::string id, std::string text, MenuEntry::Kind kind = MenuEntry::Kind::Plain,
                std::string accelerator = {});

class MenuService {
  public:
    // Answers the error text with which `operation` ("default_menu",
    // "items", "submenu_items", "remove_at", "new_item", "append",
    // "set_text", "set_app_menu") should fail, or nothing.
    using FaultHook = std::function<std::optional<std::string>(std::string_view operation)>;
    using EventHandler = std::function<void(std::string_view id)>;
    using InstallListener = std::function<void(const MenuBar&)>;

    // This platform's default: one application submenu "Sorrelwick" whose
    // last item is the standard Quit (id `quit`).
    Result<Bar> default_menu() const;
    Result<std::vector<Entry>> items(const MenuBar& bar) const;
    Result<std::vector<Entry>> submenu_items(const MenuEntry& submenu) const;
    // Takes the entry out and hands it back.
    Result<Entry> remove_at(MenuEntry& submenu, std::size_t position) const;
    Result<Entry> new_item(std::string id, std::string text, bool enabled, std::string accelerator) const;
    Result<void> append(MenuEntry& submenu, Entry entry) const;
    Result<void> set_text(MenuEntry& item, std::string text) const;

    // Installs `bar` as the application's menu, dropping the one before, and
    // tells the install listener (which binds the accelerators).
    Result<void> set_app_menu(Bar bar);
    Bar app_menu() const { return installed_; }

    // Sends the id of an enabled item of the installed menu to the event
    // handler; answers whether it did.
    bool activate(std::string_view id) const;

    void set_fault_hook(FaultHook hook) { fault_ = std::move(hook); }
    // Replaces the platform's default menu bar (tests build odd ones).
    void set_default_menu_factory(std::function<Bar()> factory) { default_factory_ = std::move(factory); }
    void set_event_handler(EventHandler handler) { handler_ = std::move(handler); }
    void set_install_listener(InstallListener listener) { listener_ = std::move(listener); }

  private:
    std::optional<AppError> fault(std::string_view operation) const;

    Bar installed_;
    FaultHook fault_;
    std::function<Bar()> default_factory_;
    EventHandler handler_;
    InstallListener listener_;
};

// The process's menu service, the one the shell and the commands use.
MenuService& application_menus();

// Finds an entry by id among the direct items of the submenus of `bar`.
Entry find_item(const MenuBar& bar, std::string_view id);

// "CmdOrCtrl+Q" as a GDK key value and modifier mask; nothing for a text we
// cannot read.
struct KeyCombo {
    unsigned key = 0;
    unsigned modifiers = 0;
    friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};
std::optional<KeyCombo> parse_accelerator(std::string_view accelerator);

// Makes the one GtkAccelGroup that carries the accelerators of the installed
// application menu and follows every later installation. Needs GTK
// initialised; call once, from the main thread.
void enable_window_accelerators();
// Gives a document window the group (the shell does this for each window, the
// ones made later included). GTK runs a window's accelerators before the
// focused widget sees the key, so the web view never gets Ctrl+Q. Dialogs
// are left out: quitting from inside a modal dialog would skip its answer.
void attach_accelerators(GtkWindow* window);

}  // namespace platform::menu
