/*
 * Answers which plug-in commands a window or webview may call. A compiled table of modules and
 * commands is expanded once into a map from command key to grants, and the process shares that one
 * rule set. A lookup finds the key, lets a fitting deny override everything, and returns the
 * grants whose page origin and label patterns match. The returned pointers lead into the rule set,
 * so it must outlive them and stay unchanged. A grant may carry a scope number, which is looked up
 * separately; the URL limits found there are handed out here, not applied.
 */
#include "config/access_rules.h"

#include <array>

#include "config/app_config.h"

namespace config {

namespace {

// The keys the capability `app-windows` resolves to, grouped by module.
struct Group {
    // These views point at string literals, which live as long as the program; text built at run
    // time would need an owner elsewhere.
    std::string_view module;
    std::vector<std::string_view> commands;
};

// The array size must grow with the list: a thirteenth group does not compile until it is raised.
// A command left out here gets no grant and is refused.
const std::array<Group, 12> kGranted{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "set_title",
      "theme",
      "title",
      "unminimize"}},
}};

// Must equal the key that make_access_rules builds from the `opener` group. If the two drift
// apart, the comparison there fails and the command is granted without its URL scope.
constexpr std::string_view kOpenUrl = "plugin:opener|open_url";
constexpr std::uint64_t kOpenUrlScope = 1;

// One character against a bracketed set starting after '['; `end` is set
// past the ']'. A set without its ']' is a literal '['.
bool match_set(std::string_view pattern, std::size_t start, char c, std::size_t& end, bool& valid) {
    std::size_t i = start;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool hit = false;
    // A ']' in first place, also after the negation sign, is a member and not the end: `[]a]`
    // matches ']' or 'a'.
    bool first = true;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == ']' && !first) {
            end = i + 1;
            valid = true;
            return hit != negate;
        }
        first = false;
        // A dash makes a range only with a character other than ']' after it, so `[a-]` matches
        // 'a' or '-'. The skip by two plus the loop's own step moves past the range's end. A
        // reversed range such as `z-a` matches nothing.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            if (pattern[i] <= c && c <= pattern[i + 2]) hit = true;
            i += 2;
        } else if (pattern[i] == c) {
            hit = true;
        }
    }
    // `end` is left unset here, so callers may read it only when `valid` is true.
    valid = false;
    return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point for the last '*'.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                // Remembers the star and where its run begins, which is empty at first. A later
                // star overwrites an earlier one: the earlier star already took its shortest fit,
                // so giving it more text could not help.
                star = p++;
                star_text = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[') {
                std::size_t end = 0;
                bool valid = false;
                const bool hit = match_set(pattern, p + 1, text[t], end, valid);
                // A complete set that misses falls through to the backtrack below; an unclosed one
                // is compared as a plain '['.
                if (valid) {
                    if (hit) {
                        p = end;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        // Lets the last star swallow one more character and retries what follows it. For `w-*` and
        // `w-12` the star begins at index 2, takes '1', then '2', and the text ends with the
        // pattern used up. No character stops a star, so in a URL it also runs across '/' and '.'.
        p = star + 1;
        t = ++star_text;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<const CommandGrant*> AccessRules::resolve(std::string_view key, std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const PageOrigin& origin) const {
    std::vector<const CommandGrant*> fitting;
    auto denied = denies.find(key);
    auto it = grants.find(key);
    // An unknown key yields the empty list, so whatever is not granted is refused.
    if (it == grants.end()) return fitting;
    // A local grant fits local pages; a remote one needs a page that is not local and whose URL
    // matches. After that one matching window or webview pattern is enough, and a grant with both
    // lists empty fits nobody.
    auto fits = [&](const CommandGrant& grant) {
        const bool context = grant.context == CommandGrant::Context::Local
                                 ? origin.local
                                 : !origin.local && glob_match(grant.remote_url, origin.url);
        if (!context) return false;
        for (const auto& pattern : grant.windows) {
            if (glob_match(pattern, window_label)) return true;
        }
        for (const auto& pattern : grant.webviews) {
            if (glob_match(pattern, webview_label)) return true;
        }
        return false;
    };
    // Denies are tested before any grant is collected, so one that fits returns the still empty
    // list whatever the grants say.
    if (denied != denies.end()) {
        for (const auto& grant : denied->second) {
            if (fits(grant)) return fitting;
        }
    }
    for (const auto& grant : it->second) {
        if (fits(grant)) fitting.push_back(&grant);
    }
    return fitting;
}

const Scope* AccessRules::scope(std::uint64_t id) const {
    // An id without an entry gives null, which differs from a scope whose lists are empty.
    auto it = command_scopes.find(id);
    return it == command_scopes.end() ? nullptr : &it->second;
}

AccessRules make_access_rules(std::string_view maker_host) {
    AccessRules rules;
    for (const Group& group : kGranted) {
        for (std::string_view command : group.commands) {
            std::string key = "plugin:" + std::string(group.module) + "|" + std::string(command);
            CommandGrant grant;
            grant.windows = {"main", "w-*"};
            // The key is compared before it is moved into the map on the next line; swapping the
            // two would test a moved-from string. The grant keeps its default local context and no
            // webview patterns.
            if (key == kOpenUrl) grant.scope = kOpenUrlScope;
            rules.grants[std::move(key)].push_back(std::move(grant));
        }
    }
    const std::string host(maker_host);
    rules.command_scopes[kOpenUrlScope] = Scope{{nlohmann::json{{"url", "https://" + host + "/*"}},
                                                 nlohmann::json{{"url", "https://www." + host + "/*"}}},
                                                {}};
    return rules;
}

}  // namespace config

namespace config {

// The host of the maker's site, from its configured https origin.
std::string_view maker_host() {
    std::string_view host = kMakerOrigin;
    for (std::string_view prefix : {std::string_view("https://"), std::string_view("www.")}) {
        if (host.substr(0, prefix.size()) == prefix) host.remove_prefix(prefix.size());
    }
    return host;
}

const AccessRules& access_rules() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const AccessRules rules = make_access_rules(maker_host());
    return rules;
}

}  // namespace config
