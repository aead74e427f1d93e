// The access rules of the shell's plug-in commands, compiled in and resolved:
// one grant table from command key ("plugin:<module>|<command>") to grants.
// Built once and never changed; every IPC message of a window is checked
// against it before it reaches a plug-in.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct CommandGrant {
    enum class Context { Local, Remote };
    Context context = Context::Local;
    std::string remote_url;  // the URL pattern of a remote grant
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// Where the calling page came from.
struct PageOrigin {
    bool local = true;
    std::string url;  // the page's address, for remote grants
};

struct AccessRules {
    // Ordered by the bytes of the key.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> grants;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denies;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    bool own_command_rules = false;

    // The grants that fit the caller, in their order; empty means no access.
    std::vector<const CommandGrant*> resolve(std::string_view key, std::string_view window_label,
                                             std::string_view webview_label, const PageOrigin& origin) const;
    const Scope* scope(std::uint64_t id) const;
};

// The program's rule set: 105 keys, each granted to local pages of the
// windows `main` and `w-*`; `plugin:opener|open_url` limited by scope 1 to
// https addresses on the maker's host and its www. form.
AccessRules make_access_rules(std::string_view maker_host);
// The one rule set of the process, made on first use.
const AccessRules& access_rules();

// Whole-text glob match, case-sensitive: `*` any run (also empty), `?` one
// character, `[abc]` / `[a-z]` / `[!a]` one character of (or not of) a set.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace config
