/*
 * Builds the application's fixed settings from compiled constants and bundles them for the shell.
 * The context is made from the configuration, the parsed version, the linked-in icon and the
 * caller's assets, and a malformed version or icon stops it with an exception. The
 * content-security policy is held as a map from directive to sources, with one function to write
 * it as header text and another to read such text back.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

// The 32 × 32 RGBA window icon, linked in from config/icons/32x32.rgba.
extern "C" const unsigned char sw_window_icon[];
// Only the address of this symbol matters: it marks one past the last icon byte, and the distance
// from the first symbol is the size.
extern "C" const unsigned char sw_window_icon_end[];

namespace config {
namespace {

// The key that would check update packages. No updater is registered, so
// nothing reads it; it is kept for the plug-in settings' shape.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDk3NzkxMjZGNDg2QjNERkQKUldTS0JLaTBJN1pUMGh2MzIrc1pU"
    "Yk9rS2N0cWNyU0hGanRZdCtGaDY1dFRkc2xzTmtFN3FJSXMK";

constexpr std::string_view kDescription = "Sorrelwick Desktop \u2014 PDF編集をこれ1本でこなすデスクトップ版";

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Accepts `0` but not `01` or an empty part. The check after from_chars refuses trailing
    // characters, as in `1a`, and values that do not fit in 64 bits; signs are refused as well.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string> split_sources(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        // Trailing spaces leave `pos` at the end of the text, and this test keeps them from adding
        // an empty word.
        if (end > pos) out.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

WindowConfig main_window() {
    WindowConfig w;
    // The access rules grant plug-in commands to the labels `main` and `w-*`; a label fitting
    // neither would leave this window without any.
    w.label = "main";
    w.url = "index.html";
    w.title = "Sorrelwick";
    w.width = 1440;
    w.height = 900;
    w.min_width = 1024;
    w.min_height = 700;
    return w;
}

Csp make_csp() {
    Csp csp;
    // base-uri does not fall back to default-src, so it has to be named. The single quotes belong
    // to the CSP keywords and must stay in the strings.
    csp["base-uri"] = {"'self'"};
    // The IPC channel is the `ipc:` scheme only; there is no HTTP form of it.
    csp["connect-src"] = {"'self'", "ipc:", "blob:", "data:", std::string(kMakerOrigin)};
    csp["default-src"] = {"'self'"};
    csp["font-src"] = {"'self'", "data:"};
    csp["frame-src"] = {"'self'", "blob:"};
    csp["img-src"] = {"'self'", "blob:", "data:"};
    csp["object-src"] = {"'none'"};
    // Lets pages compile WebAssembly while eval of JavaScript text stays blocked.
    csp["script-src"] = {"'self'", "'wasm-unsafe-eval'"};
    csp["style-src"] = {"'self'", "'unsafe-inline'"};
    csp["worker-src"] = {"'self'", "blob:"};
    return csp;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part is cut off first because it may contain a dash: `1.2.3+a-b` has build `a-b`
    // and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto n = parse_number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

std::string render_csp(const Csp& csp) {
    std::string out;
    for (const auto& [name, sources] : csp) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

Csp parse_csp(std::string_view text) {
    Csp csp;
    std::size_t pos = 0;
    // Each pass moves one past the semicolon or the end of the text, so the loop also ends for
    // empty input. Empty pieces, as after a closing semicolon, give no words and are skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        auto words = split_sources(text.substr(pos, end - pos));
        if (!words.empty()) {
            auto& sources = csp[words.front()];
            sources.assign(words.begin() + 1, words.end());
        }
        pos = end + 1;
    }
    return csp;
}

const WindowConfig* Config::window(std::string_view label) const {
    // The result points into `windows` and is valid as long as that list is not changed.
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

Icon default_window_icon() {
    // The span refers to the linked-in bytes without owning them, so copies of the icon are cheap
    // and need no clean-up.
    return Icon{std::span(sw_window_icon, static_cast<std::size_t>(sw_window_icon_end - sw_window_icon)), 32,
                32};
}

Config make_config() {
    Config c;
    c.product_name = std::string(kProductName);
    c.executable_name = std::string(kExecutableName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.windows = {main_window()};
    c.csp = make_csp();
    c.capabilities = {"app-windows"};
    c.build.dev_url = "http://localhost:1420/";
    c.build.frontend_dist = "../dist";
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
    // nlohmann::json keeps object members sorted by name.
    nlohmann::json windows_settings = {{"installMode", "passive"}};
    // In nlohmann::json a braced list of pairs that start with a string becomes an object, so this
    // is three named members and not an array of arrays.
    nlohmann::json updater = {
        {"endpoints", nlohmann::json::array()}, {"pubkey", kUpdaterPubkey}, {"windows", windows_settings}};
    c.plugins = {{"updater", updater}};
    return c;
}

AppContext make_context(assets::AssetTable assets) {
    Config config = make_config();
    auto version = parse_semver(config.version);
    if (!version) throw std::logic_error("the version constant is not a semantic version");
    // Copies the product name out of `config`, so it must run before `config` is moved into the
    // result below.
    PackageInfo package{config.product_name, *version, "", std::string(kDescription), "sorrelwick"};
    Icon icon = default_window_icon();
    // Four bytes per pixel make 32 * 32 * 4 = 4,096 bytes; a linked-in file of any other length is
    // refused here.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4))
        throw std::logic_error("the window icon is not 32 x 32 RGBA");
    return AppContext{std::move(config), std::move(package), icon, std::move(assets)};
}

}  // namespace config
