// The options of a native OCR run, as the page sends them in "x-ocr-options".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_strict.h"
#include "error.h"

namespace ocr {

inline constexpr std::string_view default_lang() {
    return "ja";
}

struct OcrOptions {
    std::string language{default_lang()};
    // Page indexes from 0; absent when none were given.
    std::optional<std::vector<std::uint32_t>> pages;
    bool force = false;
    std::optional<std::string> password;
};

// Every member is optional (null counts as missing); unknown members are
// ignored. A member of the wrong type is the failure.
Result<OcrOptions> read_ocr_options(const app::json::Json& value);

}  // namespace ocr
