// The application's fixed description, compiled in: identity, the one
// configured window, the content-security policy, build and plug-in settings.
// Nothing here is read from a file at run time.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/assets.h"

namespace config {

inline constexpr std::string_view kProductName = "Sorrelwick Desktop";
inline constexpr std::string_view kExecutableName = "sorrelwick-desktop";
inline constexpr std::string_view kVersion = "0.3.9";
inline constexpr std::string_view kIdentifier = "com.sorrelwick.desktop";

// The application's own URL scheme and the origin of its pages.
inline constexpr std::string_view kAppScheme = "sorrelwick";
inline constexpr std::string_view kAppOrigin = "sorrelwick://localhost";
// The maker's web site; the bug-report form posts there.
inline constexpr std::string_view kMakerOrigin = "https://www.sorrelwick.example";

// Settings of one window record. Only what differs from the shell's defaults,
// or what the shell acts on, is spelled out.
struct WindowConfig {
    std::string label;
    std::string url;  // a page of the application's scheme, relative to its origin
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool create = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool javascript_enabled = true;
};

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// Directive name to its sources. A hash map: the rendered order is not fixed.
using Csp = std::unordered_map<std::string, std::vector<std::string>>;
// "name src src; name src" in the map's iteration order.
std::string render_csp(const Csp& csp);
// The reverse of render_csp, for checks on a served header.
Csp parse_csp(std::string_view text);

struct BuildConfig {
    std::string dev_url;
    std::string frontend_dist;
};

struct Config {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    Csp csp;
    std::vector<std::string> capabilities;
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
    BuildConfig build;
    std::vector<std::string> icons;
    // Plug-in name to its settings; only `updater`, which no plug-in reads.
    nlohmann::json plugins;

    // The configured window with that label; null when there is none.
    const WindowConfig* window(std::string_view label) const;
};

// A raw 32 × 32 RGBA image.
struct Icon {
    std::span<const unsigned char> rgba;
    int width = 0;
    int height = 0;
};
Icon default_window_icon();

// What the shell is built from. Read-only once made, so any thread may read
// it without locks.
struct AppContext {
    Config config;
    PackageInfo package;
    Icon default_icon;
    assets::AssetTable assets;
};

Config make_config();
// Builds the whole context from constants; throws only on a broken constant
// (the caller treats that as fatal).
AppContext make_context(assets::AssetTable assets);

}  // namespace config
