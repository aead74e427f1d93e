/*
 * Gathers the language facts needed at start and later relabels the Quit item. capture checks the
 * database file, then passes the environment's languages through system_languages, which
 * normalises their form, and clean_languages, which enforces count, length and character limits;
 * to_json turns the result into the front end's object. set_ui_locale is independent of that data:
 * it takes a locale code, gets the label from quit_text and searches the application menu for the
 * item.
 */
#include "ui_locale.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/menu.h"

namespace ui_locale {
namespace {

constexpr std::string_view kQuitId = "sorrelwick_quit";

// Spelled out as ranges so the answer does not vary with the C locale, as isalnum can; bytes from
// 0x80 up fail.
bool language_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "ja_JP.UTF-8" → "ja-JP", "de_DE@euro" → "de-DE"; empty for C and POSIX.
std::string system_entry(std::string_view raw) {
    // Cutting before the comparison means "C.UTF-8" is dropped like "C". With neither mark
    // present, find_first_of gives npos and the whole text stays.
    raw = raw.substr(0, raw.find_first_of(".@"));
    if (raw == "C" || raw == "POSIX") return {};
    std::string out(raw);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

AppError menu_unavailable(std::string text) {
    return AppError::general(std::move(text)).with_message("native.locale.menuUnavailable");
}

}  // namespace

std::vector<std::string> system_languages() {
    std::vector<std::string> raw;
    const char* language = std::getenv("LANGUAGE");
    // A non-empty LANGUAGE rules out the other variables even when nothing usable is in it: ":"
    // gives two empty entries and so an empty list.
    if (language && language[0] != '\0') {
        std::string_view rest(language);
        for (;;) {
            auto colon = rest.find(':');
            raw.emplace_back(rest.substr(0, colon));
            // This must come before remove_prefix: npos + 1 wraps to 0, and the loop would never
            // end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (value && value[0] != '\0') {
                // The first non-empty variable decides, whatever it holds: LC_ALL=C with
                // LANG=ja_JP.UTF-8 gives an empty list.
                raw.emplace_back(value);
                break;
            }
        }
    }
    std::vector<std::string> out;
    for (const auto& entry : raw)
        if (auto cleaned = system_entry(entry); !cleaned.empty()) out.push_back(std::move(cleaned));
    return out;
}

std::vector<std::string> clean_languages(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    // The limit counts entries looked at, not kept: of 40 entries with two bad ones among the
    // first 32, 30 come out.
    const std::size_t considered = std::min(entries.size(), kMaxLanguages);
    for (std::size_t i = 0; i < considered; ++i) {
        const std::string& entry = entries[i];
        // ASCII only, so bytes and characters are one count.
        if (entry.empty() || entry.size() > kMaxLanguageChars || entry.size() > kMaxLanguageBytes) continue;
        bool ok = true;
        for (unsigned char c : entry) ok = ok && language_char(c);
        if (ok) out.push_back(entry);
    }
    return out;
}

Result<UiLocaleBootstrap> UiLocaleBootstrap::capture(const paths::AppPaths& paths) {
    UiLocaleBootstrap out;
    struct stat st {};
    if (::stat(paths.db.c_str(), &st) == 0) {
        out.existing_profile = S_ISREG(st.st_mode);
    } else if (errno != ENOENT) {
        return AppError::io_at(errno, "stat", paths.db.native());
    }
    out.preferred_languages = clean_languages(system_languages());
    return out;
}

nlohmann::ordered_json UiLocaleBootstrap::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["existingProfile"] = existing_profile;
    out["preferredLanguages"] = preferred_languages;
    return out;
}

// The match is exact, so "ja-JP" gets nothing. The views point at string literals and stay valid.
std::optional<std::string_view> quit_text(std::string_view locale) {
    if (locale == "ja") return "Sorrelwickを終了";
    if (locale == "en") return "Quit Sorrelwick";
    if (locale == "mn") return "Sorrelwick-ээс гарах";
    return std::nullopt;
}

Result<void> set_ui_locale(platform::menu::MenuService& menus, std::string_view locale) {
    auto text = quit_text(locale);
    if (!text) return AppError::general("表示言語が不正です").with_message("native.locale.invalid");

    auto bar = menus.app_menu();
    if (!bar) return menu_unavailable("アプリメニューを更新できません");
    auto top = menus.items(*bar);
    // Errors from reading the menu are passed on unchanged, unlike a missing menu or a failed text
    // change, which become menuUnavailable.
    if (!top) return std::move(top).error();
    for (const auto& entry : *top) {
        // Only the direct items of top-level submenus are searched; a Quit item at the top level
        // or nested deeper is not found.
        if (!entry || !entry->is_submenu()) continue;
        auto items = menus.submenu_items(*entry);
        if (!items) return std::move(items).error();
        for (const auto& item : *items) {
            // Only a plain item is the Quit item; a check item of that id is not.
            if (!item || item->kind != platform::menu::MenuEntry::Kind::Plain || item->id != kQuitId)
                continue;
            auto set = menus.set_text(*item, std::string(*text));
            if (!set) return menu_unavailable(set.error().to_string());
            // The first match ends the search, so a second item with the same id would keep its
            // text.
            return {};
        }
    }
    return menu_unavailable("アプリメニューを更新できません");
}

}  // namespace ui_locale
