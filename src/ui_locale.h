// The locale data the front end needs before its first screen (whether this
// user has a profile, the system's preferred languages) and the one native
// text that follows the interface language: the Quit item.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "paths.h"

namespace platform::menu {
class MenuService;
}

namespace ui_locale {

inline constexpr std::size_t kMaxLanguages = 32;
inline constexpr std::size_t kMaxLanguageBytes = 127;
inline constexpr std::size_t kMaxLanguageChars = 80;

struct UiLocaleBootstrap {
    bool existing_profile = false;
    std::vector<std::string> preferred_languages;

    // Must run before the data folders and the database are made: it tells
    // a first start by the database file being absent. Following links, a
    // regular file means a profile, anything else that exists means none,
    // absence means none; any other failure to look is the error.
    static Result<UiLocaleBootstrap> capture(const paths::AppPaths& paths);

    // {"existingProfile", "preferredLanguages"}, in that order.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const UiLocaleBootstrap&, const UiLocaleBootstrap&) = default;
};

// The system's language list: `LANGUAGE` split at ":" when it is not empty,
// else the first non-empty of `LC_ALL`, `LC_MESSAGES`, `LANG`. Each entry
// loses its codeset (".UTF-8") and modifier ("@euro"), "_" becomes "-", and
// "C", "POSIX" and empty entries are dropped.
std::vector<std::string> system_languages();

// Of the first 32 entries, those of at most 127 bytes and 1 to 80 characters
// of ASCII letters, digits, "-" and "_", in order.
std::vector<std::string> clean_languages(const std::vector<std::string>& entries);

// The Quit item's text for "ja", "en" or "mn".
std::optional<std::string_view> quit_text(std::string_view locale);

// Sets the application menu's Quit item to the text of `locale`. Refuses any
// other code with `native.locale.invalid` before touching the menu; no menu
// or no Quit item is `native.locale.menuUnavailable`.
Result<void> set_ui_locale(platform::menu::MenuService& menus, std::string_view locale);

}  // namespace ui_locale
