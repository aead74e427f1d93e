/*
 * Checks the table of commands that windows may call, and the pattern matching used for names and
 * addresses. The first test walks the grants built for one host and fixes their number, shape and
 * order. The second asks `resolve` about combinations of command and window label, where an empty
 * answer means refusal. The last one tests `glob_match` directly, on window labels and on address
 * patterns like those in the opener scope.
 */
#include <gtest/gtest.h>

#include "config/access_rules.h"

using config::PageOrigin;

TEST(AccessRules, TheResolvedGrantTable) {
    const auto rules = config::make_access_rules("maker.example");
    // The per-module counts below add up to this total: 8+3+4+5+22+2+8+1+12+4+3+33 = 105. A grant
    // added or removed has to change both places.
    EXPECT_EQ(rules.grants.size(), 105u);
    EXPECT_TRUE(rules.denies.empty());
    EXPECT_TRUE(rules.global_scopes.empty());
    EXPECT_FALSE(rules.own_command_rules);
    std::map<std::string, int> per_module;
    for (const auto& [key, grants] : rules.grants) {
        // `rfind` with position 0 looks only at the start, so this is a prefix test. It is
        // asserted because the next step cuts the key at fixed positions.
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        // Takes the text between the seven characters of `plugin:` and the bar: in
        // `plugin:window|close` the bar is at 13, so six characters, `window`, remain.
        ++per_module[key.substr(7, key.find('|') - 7)];
        // Asserted before `grants[0]` is read, since an empty list has no first element.
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].context, config::CommandGrant::Context::Local);
        EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"main", "w-*"}));
        EXPECT_TRUE(grants[0].webviews.empty());
        // `open_url` is the one command whose grant carries a scope; the others must have none.
        EXPECT_EQ(grants[0].scope.has_value(), key == "plugin:opener|open_url") << key;
    }
    EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8},
                                                      {"dialog", 3},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"opener", 2},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 12},
                                                      {"webview", 4},
                                                      {"window-state", 3},
                                                      {"window", 33}}));
    EXPECT_TRUE(rules.grants.contains("plugin:app|shell_version"));
    // Byte order: "window-state|" sorts before "window|".
    auto ws = rules.grants.find("plugin:window-state|filename");
    auto w = rules.grants.find("plugin:window|activity_name");
    // The keys first differ after `plugin:window`, where `-` is 0x2D and `|` is 0x7C. Distances
    // from the beginning are compared because iterators of an ordered map have no `<`.
    EXPECT_LT(std::distance(rules.grants.begin(), ws), std::distance(rules.grants.begin(), w));

    const config::Scope* scope = rules.scope(1);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(nlohmann::json(scope->allow).dump(),
              R"([{"url":"https://maker.example/*"},{"url":"https://www.maker.example/*"}])");
    EXPECT_TRUE(scope->deny.empty());
}

TEST(AccessRules, WindowsAndCommands) {
    const auto rules = config::make_access_rules("maker.example");
    // Read together with the array below it, entry by entry. The patterns are `main` and `w-*`:
    // `w-` passes because the star may match nothing, `W-1` fails on case, and `main2` and `xmain`
    // fail because the whole label has to match.
    const char* labels[] = {"main", "w-0123456789ab", "W-1", "editor", "w-", "main2", "xmain"};
    const bool label_granted[] = {true, true, false, false, true, false, false};
    struct Command {
        const char* key;
        bool granted;
    };
    // Keys are matched exactly, so a change of case or a trailing space is refused. The dialog
    // module has three grants, which are the three accepted here, leaving `confirm` and `ask`
    // without one. `health_check` lacks the `plugin:` prefix that all granted keys share.
    const Command commands[] = {
        {"plugin:window|close", true},
        {"plugin:window|destroy", true},
        {"plugin:window|set_focus", true},
        {"plugin:window|set_title", true},
        {"plugin:window|unminimize", true},
        {"plugin:window|set_size", false},
        {"plugin:window|start_dragging", false},
        {"plugin:window|hide", false},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:dialog|message", true},
        {"plugin:dialog|confirm", false},
        {"plugin:dialog|ask", false},
        {"plugin:updater|check", false},
        {"plugin:updater|download", false},
        {"plugin:updater|install", false},
        {"plugin:updater|download_and_install", false},
        {"plugin:opener|open_url", true},
        {"plugin:event|emit_to", true},
        {"PLUGIN:window|close", false},
        {"plugin:window|close ", false},
        {"health_check", false},
    };
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        for (const Command& c : commands) {
            // Both halves must hold: a granted command is still refused for `editor`, and `main`
            // gets nothing for a command without a grant.
            const bool expected = c.granted && label_granted[i];
            EXPECT_EQ(!rules.resolve(c.key, labels[i], "", PageOrigin{}).empty(), expected)
                << c.key << " for " << labels[i];
        }
    }
    // A remote page fits no local grant.
    EXPECT_TRUE(
        rules.resolve("plugin:window|close", "main", "main", PageOrigin{false, "https://other.example/"})
            .empty());
}

TEST(AccessRules, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"w-*", "w-", true},
        {"w-*", "w-abc", true},
        {"w-*", "W-abc", false},
        {"w-?", "w-a", true},
        {"w-?", "w-ab", false},
        {"[ab]x", "bx", true},
        {"[a-c]x", "cx", true},
        {"[!a]x", "ax", false},
        {"[!a]x", "bx", true},
        {"[x", "[x", true},
        {"*a*b", "xxaxxb", true},
        {"*a*b", "xxaxxbc", false},
        {"https://maker.example/*", "https://maker.example/", true},
        {"https://maker.example/*", "https://maker.example/a/b?c=d#e", true},
        {"https://maker.example/*", "https://maker.example", false},
        {"https://maker.example/*", "https://maker.example.evil/", false},
        {"https://maker.example/*", "https://maker.example@evil/", false},
        {"https://maker.example/*", "http://maker.example/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}
