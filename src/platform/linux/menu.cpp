/*
 * Keeps the application's menu as a tree of shared entries and turns key presses into menu events,
 * without drawing anything. set_app_menu stores a bar and passes it to the install listener; once
 * enable_window_accelerators has run, that listener calls rebind, which fills the one accelerator
 * group with a closure for each usable shortcut. A key press then reaches on_accelerator, which
 * gives the item's id to activate, and activate looks the id up again in the installed bar before
 * it calls the event handler. The service and the binding are process-wide statics without locks.
 */
#include "platform/linux/menu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

namespace platform::menu {

Entry make_submenu(std::string text, std::vector<Entry> items) {
    auto entry = std::make_shared<MenuEntry>();
    entry->kind = MenuEntry::Kind::Submenu;
    entry->text = std::move(text);
    entry->items = std::move(items);
    return entry;
}

Entry make_item(std::string id, std::string text, MenuEntry::Kind kind, std::string accelerator) {
    auto entry = std::make_shared<MenuEntry>();
    entry->kind = kind;
    entry->id = std::move(id);
    entry->text = std::move(text);
    entry->accelerator = std::move(accelerator);
    return entry;
}

// Each operation that answers a Result asks here first, before it checks arguments or changes
// anything, so a forced failure leaves the menu as it was.
std::optional<AppError> MenuService::fault(std::string_view operation) const {
    if (!fault_) return std::nullopt;
    if (auto text = fault_(operation)) return AppError::general(*text);
    return std::nullopt;
}

Result<Bar> MenuService::default_menu() const {
    if (auto e = fault("default_menu")) return *e;
    if (default_factory_) return default_factory_();
    // A new bar for each call, so editing one result does not touch an earlier one.
    auto bar = std::make_shared<MenuBar>();
    bar->entries.push_back(
        make_submenu("Sorrelwick", {make_item("quit", "Quit", MenuEntry::Kind::Plain, "CmdOrCtrl+Q")}));
    return bar;
}

Result<std::vector<Entry>> MenuService::items(const MenuBar& bar) const {
    if (auto e = fault("items")) return *e;
    // The list is a copy but its entries are shared: editing an entry changes the bar, adding to
    // the list does not.
    return bar.entries;
}

Result<std::vector<Entry>> MenuService::submenu_items(const MenuEntry& submenu) const {
    if (auto e = fault("submenu_items")) return *e;
    if (!submenu.is_submenu()) return AppError::general("not a submenu");
    return submenu.items;
}

Result<Entry> MenuService::remove_at(MenuEntry& submenu, std::size_t position) const {
    if (auto e = fault("remove_at")) return *e;
    if (!submenu.is_submenu()) return AppError::general("not a submenu");
    if (position >= submenu.items.size())
        return AppError::general("menu position " + std::to_string(position) + " is out of range");
    // Taken before the erase, so the entry outlives its slot and can be handed back.
    Entry removed = submenu.items[position];
    submenu.items.erase(submenu.items.begin() + static_cast<std::ptrdiff_t>(position));
    return removed;
}

Result<Entry> MenuService::new_item(std::string id, std::string text, bool enabled,
                                    std::string accelerator) const {
    if (auto e = fault("new_item")) return *e;
    // An empty accelerator means none and passes. Any other text must parse, so a bad one is
    // reported here; make_item does not check, and rebind skips what it cannot read.
    if (!accelerator.empty() && !parse_accelerator(accelerator))
        return AppError::general("invalid accelerator: " + accelerator);
    auto item = make_item(std::move(id), std::move(text), MenuEntry::Kind::Plain, std::move(accelerator));
    item->enabled = enabled;
    return item;
}

Result<void> MenuService::append(MenuEntry& submenu, Entry entry) const {
    if (auto e = fault("append")) return *e;
    if (!submenu.is_submenu()) return AppError::general("not a submenu");
    // Nothing is rebound here: with accelerators enabled, one on an entry added to the installed
    // bar works only after the next set_app_menu.
    submenu.items.push_back(std::move(entry));
    return {};
}

Result<void> MenuService::set_text(MenuEntry& item, std::string text) const {
    if (auto e = fault("set_text")) return *e;
    item.text = std::move(text);
    return {};
}

Result<void> MenuService::set_app_menu(Bar bar) {
    if (auto e = fault("set_app_menu")) return *e;
    installed_ = std::move(bar);
    // A null bar is stored but not announced; activate then answers false for every id.
    if (listener_ && installed_) listener_(*installed_);
    return {};
}

// Looks one level deep: an item inside a nested submenu is not found. With duplicate ids the first
// in bar order wins.
Entry find_item(const MenuBar& bar, std::string_view id) {
    for (const auto& top : bar.entries) {
        if (!top || !top->is_submenu()) continue;
        for (const auto& item : top->items)
            if (item && !item->is_submenu() && item->id == id) return item;
    }
    return nullptr;
}

bool MenuService::activate(std::string_view id) const {
    if (!installed_ || !handler_) return false;
    Entry item = find_item(*installed_, id);
    // Checked at the key press, so disabling an item silences its accelerator without a rebind.
    // Check items pass too, but their checked flag is not changed here.
    if (!item || !item->enabled || item->kind == MenuEntry::Kind::Separator) return false;
    handler_(id);
    return true;
}

MenuService& application_menus() {
    static MenuService service;
    return service;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<KeyCombo> parse_accelerator(std::string_view accelerator) {
    KeyCombo combo;
    std::optional<std::string> key_name;
    // Takes one token per round. "CmdOrCtrl+Q" gives "CmdOrCtrl", which sets GDK_CONTROL_MASK,
    // then "Q", which becomes the key. "Ctrl+" ends without a key and is refused, as is "Q+Ctrl",
    // where a token follows the key.
    while (!accelerator.empty()) {
        auto plus = accelerator.find('+', 1);  // "Ctrl++" names the plus key
        std::string_view token = accelerator.substr(0, plus);
        accelerator = plus == std::string_view::npos ? std::string_view{} : accelerator.substr(plus + 1);
        if (key_name) return std::nullopt;  // the key comes last
        const std::string name = lower(token);
        if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control")
            combo.modifiers |= GDK_CONTROL_MASK;
        else if (name == "shift")
            combo.modifiers |= GDK_SHIFT_MASK;
        else if (name == "alt" || name == "option")
            combo.modifiers |= GDK_MOD1_MASK;
        else if (name == "super" || name == "cmd" || name == "command" || name == "meta")
            combo.modifiers |= GDK_SUPER_MASK;
        else
            key_name = std::string(token);
    }
    if (!key_name || key_name->empty()) return std::nullopt;
    if (key_name->size() == 1) {
        const unsigned char c = static_cast<unsigned char>((*key_name)[0]);
        // Printable ASCII without the space, which has to be spelled "space".
        if (c < 0x21 || c > 0x7e) return std::nullopt;
        // Lower case, so "Ctrl+Q" and "Ctrl+q" are the same combination; a capital does not imply
        // Shift.
        combo.key = gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
    } else {
        const std::string name = lower(*key_name);
        if (name == "enter" || name == "return")
            combo.key = GDK_KEY_Return;
        else if (name == "escape" || name == "esc")
            combo.key = GDK_KEY_Escape;
        else if (name == "space")
            combo.key = GDK_KEY_space;
        else if (name == "tab")
            combo.key = GDK_KEY_Tab;
        else if (name == "backspace")
            combo.key = GDK_KEY_BackSpace;
        else if (name == "delete")
            combo.key = GDK_KEY_Delete;
        else if (name == "plus")
            combo.key = GDK_KEY_plus;
        else if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
            const int n = std::stoi(name.substr(1));
            if (n < 1 || n > 24) return std::nullopt;
            // GDK numbers the function keys in sequence: "F12" gives n = 12 and GDK_KEY_F1 + 11.
            combo.key = GDK_KEY_F1 + static_cast<unsigned>(n - 1);
        } else {
            return std::nullopt;
        }
    }
    return combo;
}

namespace {

struct Binding {
    GtkAccelGroup* group = nullptr;
    std::vector<GClosure*> closures;
};

Binding& binding() {
    static Binding b;
    return b;
}

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    const auto* id = static_cast<const std::string*>(data);
    // FALSE tells GTK the accelerator was not handled, so the key press can go on.
    return application_menus().activate(*id) ? TRUE : FALSE;
}

void free_id(gpointer data, GClosure*) {
    delete static_cast<std::string*>(data);
}

// Replaces the group's accelerators by those of `bar`: items of the
// application submenus that carry one.
void rebind(const MenuBar& bar) {
    Binding& b = binding();
    // Disconnecting drops the group's reference to the closure, which runs free_id on its copy of
    // the id. The pointers are dead afterwards, so the list is cleared before new ones go in.
    for (GClosure* closure : b.closures) gtk_accel_group_disconnect(b.group, closure);
    b.closures.clear();
    for (const auto& top : bar.entries) {
        if (!top || !top->is_submenu()) continue;
        for (const auto& item : top->items) {
            if (!item || item->is_submenu() || item->accelerator.empty()) continue;
            auto combo = parse_accelerator(item->accelerator);
            if (!combo) continue;
            GClosure* closure =
                g_cclosure_new(G_CALLBACK(on_accelerator), new std::string(item->id), free_id);
            // The group takes over the closure's floating reference, so the pointer kept below is
            // only borrowed.
            gtk_accel_group_connect(b.group, combo->key, static_cast<GdkModifierType>(combo->modifiers),
                                    GTK_ACCEL_VISIBLE, closure);
            b.closures.push_back(closure);
        }
    }
}

}  // namespace

void attach_accelerators(GtkWindow* window) {
    Binding& b = binding();
    // Does nothing until enable_window_accelerators has made the group, so that call has to come
    // first.
    if (!b.group || !window) return;
    // The list belongs to GTK and is not freed; finding our group in it makes a repeated call
    // harmless.
    for (GSList* it = gtk_accel_groups_from_object(G_OBJECT(window)); it; it = it->next)
        if (it->data == b.group) return;
    gtk_window_add_accel_group(window, b.group);
}

void enable_window_accelerators() {
    Binding& b = binding();
    if (b.group) return;
    b.group = gtk_accel_group_new();
    MenuService& menus = application_menus();
    menus.set_install_listener([](const MenuBar& bar) { rebind(bar); });
    // A menu installed before this call was never announced to the listener, so it is bound now.
    if (auto bar = menus.app_menu()) rebind(*bar);
}

}  // namespace platform::menu
