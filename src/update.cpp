/*
 * Decides whether this installation may update itself, and cleans update messages for the log.
 * update_support makes the decision from the package type, asking switched_off before it looks at
 * the plug-in settings, and to_json turns the answer into a reply object. log_text stands apart;
 * nothing here keeps state between calls.
 */
#include "update.h"

#include <unicode/utf8.h>

#include "base/utf8.h"
#include "text/unicode.h"

namespace update {
namespace {

constexpr std::size_t kLogChars = 500;

// A missing or wrongly typed level at any depth gives false, so malformed settings end up as
// "unconfigured".
bool endpoints_present(const nlohmann::json& plugins) {
    if (!plugins.is_object()) return false;
    auto updater = plugins.find("updater");
    if (updater == plugins.end() || !updater->is_object()) return false;
    auto endpoints = updater->find("endpoints");
    return endpoints != updater->end() && endpoints->is_array() && !endpoints->empty();
}

bool is_false_word(std::string_view text) {
    constexpr std::string_view kFalse = "false";
    if (text.size() != kFalse.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kFalse[i]) return false;
    }
    return true;
}

}  // namespace

bool switched_off(const char* disable_update) {
    // check_utf8 is true for malformed text, so such a value leaves updating on, just like an
    // unset one.
    if (!disable_update || base::check_utf8(disable_update)) return false;
    std::string_view value = text::trim(disable_update);
    return !value.empty() && value != "0" && !is_false_word(value);
}

UpdateSupport update_support(PackageType type, const char* disable_update, const nlohmann::json& plugins) {
    switch (type) {
        case PackageType::Nsis:
            // Tested before the endpoints: a switched-off installation without endpoints reports
            // "policy", not "unconfigured".
            if (switched_off(disable_update)) return {false, "policy"};
            if (endpoints_present(plugins)) return {true, std::nullopt};
            return {false, "unconfigured"};
        case PackageType::Msi:
            return {false, "managed"};
        default:
            return {false, "dev"};
    }
}

nlohmann::ordered_json to_json(const UpdateSupport& support) {
    nlohmann::ordered_json out;
    out["enabled"] = support.enabled;
    out["reason"] =
        support.reason ? nlohmann::ordered_json(*support.reason) : nlohmann::ordered_json(nullptr);
    return out;
}

std::string log_text(std::string_view message) {
    // Messages come from JSON strings and are UTF-8; anything else is made so.
    const std::string text = base::to_valid_utf8(message);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string out;
    std::size_t kept = 0;
    // U8_NEXT moves i past a whole code point, so the limit counts code points, not bytes. Dropped
    // characters use up none of it: "a\nb" gives "ab" with kept at 2.
    for (int32_t i = 0; i < length && kept < kLogChars;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        ++kept;
    }
    return out;
}

}  // namespace update
