// Whether this installation may update itself, and the front end's update
// messages for the log. Pure: the package type, the environment value and
// the plug-in settings come in as arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace update {

enum class PackageType { Deb, Rpm, AppImage, Msi, Nsis, None };

struct UpdateSupport {
    bool enabled = false;
    // "dev", "policy", "managed" or "unconfigured"; absent when enabled.
    std::optional<std::string> reason;
    friend bool operator==(const UpdateSupport&, const UpdateSupport&) = default;
};

// SORRELWICK_DISABLE_UPDATE switches updating off when it is set, valid
// UTF-8 and, trimmed, neither empty nor "0" nor "false" in any ASCII case.
bool switched_off(const char* disable_update);

// `plugins` is the configuration's plug-in settings; endpoints count only as
// a non-empty array `updater.endpoints`.
UpdateSupport update_support(PackageType type, const char* disable_update, const nlohmann::json& plugins);

// {"enabled": …, "reason": … or null}, in that order.
nlohmann::ordered_json to_json(const UpdateSupport& support);

// The text after "update: ": control characters (U+0000–U+001F,
// U+007F–U+009F) dropped, then at most the first 500 characters.
std::string log_text(std::string_view message);

}  // namespace update
