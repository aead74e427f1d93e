/*
 * Pins the built-in application settings: content policy, main window, updater block, package data
 * and icon. Each test builds a fresh configuration with `make_config` or `make_context` and
 * compares its fields with literals, so an intended change of a setting has to be made here as
 * well. The policy is also rendered to text and parsed back. Version parsing is tested separately,
 * on good and malformed strings.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <set>

#include "config/app_config.h"

namespace {

using SourceSets = std::map<std::string, std::set<std::string>>;

// Turns each source list into a set, so that order and repeated sources do not affect the
// comparison. A missing or extra source still does.
SourceSets as_sets(const config::Csp& csp) {
    SourceSets out;
    for (const auto& [name, sources] : csp) out[name] = {sources.begin(), sources.end()};
    return out;
}

}  // namespace

TEST(Config, PolicyAsSets) {
    auto csp = config::make_config().csp;
    SourceSets expected = {
        {"base-uri", {"'self'"}},
        {"connect-src", {"'self'", "ipc:", "blob:", "data:", "https://www.sorrelwick.example"}},
        {"default-src", {"'self'"}},
        {"font-src", {"'self'", "data:"}},
        {"frame-src", {"'self'", "blob:"}},
        {"img-src", {"'self'", "blob:", "data:"}},
        {"object-src", {"'none'"}},
        {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"worker-src", {"'self'", "blob:"}},
    };
    EXPECT_EQ(as_sets(csp), expected);
    // Whatever order the map renders in, reading it back gives the same policy.
    EXPECT_EQ(as_sets(config::parse_csp(config::render_csp(csp))), expected);
    // No HTTP form of the command channel's origin is allowed to connect.
    for (const auto& s : csp["connect-src"]) EXPECT_FALSE(s.starts_with("http:")) << s;
    // Three directives remain: `a` with source `x`, `b` without sources, and `c` with two. The gap
    // between the doubled semicolons yields no entry, and extra spaces do no harm.
    EXPECT_EQ(config::parse_csp("a  x ;; b;c y z").size(), 3u);
}

TEST(Config, MainWindowAndIdentity) {
    auto c = config::make_config();
    ASSERT_EQ(c.windows.size(), 1u);
    // Looked up by label; the pointer is asserted before the fields are read.
    const auto* w = c.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->title, "Sorrelwick");
    EXPECT_EQ(std::pair(w->width, w->height), std::pair(1440, 900));
    // The minimum sizes are optional values, so dereferencing them relies on both being set.
    EXPECT_EQ(std::pair(*w->min_width, *w->min_height), std::pair(1024, 700));
    EXPECT_FALSE(w->zoom_hotkeys_enabled);
    EXPECT_EQ(c.identifier, "com.sorrelwick.desktop");
    EXPECT_EQ(c.capabilities, std::vector<std::string>{"app-windows"});
}

TEST(Config, UpdaterSettingsNobodyReads) {
    auto plugins = config::make_config().plugins;
    ASSERT_EQ(plugins.size(), 1u);
    const auto& updater = plugins.at("updater");
    EXPECT_TRUE(updater.at("endpoints").is_array());
    EXPECT_TRUE(updater.at("endpoints").empty());
    // nlohmann::json turns a list of pairs that start with a string into an object, so this
    // compares with `{"installMode":"passive"}`.
    EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
    std::string key = updater.at("pubkey");
    // Must hold before decoding, which reads exactly 152 characters. Base64 turns every 4 into 3
    // bytes: 152 / 4 * 3 = 114, which fits the buffer of 160. `EVP_DecodeBlock` counts padding as
    // bytes too, and returns -1 for malformed input.
    ASSERT_EQ(key.size(), 152u);
    unsigned char raw[160];
    EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), 152), 114);
    std::string text(reinterpret_cast<char*>(raw), 114);
    // Two line breaks are expected in the decoded text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(Config, ContextPackageAndIcon) {
    config::AppContext ctx = config::make_context(assets::AssetTable(nullptr, {}, {}, {}, {}));
    EXPECT_EQ(ctx.package.name, "Sorrelwick Desktop");
    EXPECT_EQ(ctx.package.version, (config::SemVer{0, 3, 9, "", ""}));
    // Counts bytes, not characters: the dash in the text takes three bytes in UTF-8.
    EXPECT_EQ(ctx.package.description.size(), 78u);
    EXPECT_TRUE(ctx.package.description.starts_with("Sorrelwick Desktop \u2014 "));
    EXPECT_EQ(ctx.package.crate_name, "sorrelwick");
    // At four bytes per pixel this makes 1024 pixels.
    EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
}

TEST(Config, SemanticVersions) {
    struct Case {
        const char* text;
        std::optional<config::SemVer> want;
    };
    // Exactly three numeric parts are required, without leading zeros, and a hyphen must be
    // followed by a pre-release part. In the longest row `beta.1` comes after the hyphen and `b5`
    // after the plus sign.
    for (const Case& c : {
             Case{"0.3.9", config::SemVer{0, 3, 9, "", ""}},
             Case{"1.20.300-beta.1+b5", config::SemVer{1, 20, 300, "beta.1", "b5"}},
             Case{"01.2.3", std::nullopt},
             Case{"1.2", std::nullopt},
             Case{"1.2.3.4", std::nullopt},
             Case{"1.2.x", std::nullopt},
             Case{"1.2.3-", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(config::parse_semver(c.text), c.want) << c.text;
    }
}
