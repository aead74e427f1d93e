// The options of a native OCR run, as the page sends them in "x-ocr-options",
// and the records a run answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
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
Result<OcrOptions> read_ocr_options(const base::json::Json& value);

struct OcrPageResult {
    std::uint32_t page_index = 0;
    bool skipped_has_text = false;  // left out: the page already had text
    std::uint64_t words = 0;
    std::uint64_t chars = 0;
};

struct OcrReport {
    std::vector<OcrPageResult> pages;
    std::uint64_t total_words = 0;  // the sum of `words` over the pages
};

struct OcrJobResult {
    std::string token;  // the job output holding the new document
    OcrReport report;
};

// Members in the order the page reads them.
base::json::Json to_json(const OcrPageResult& page);
base::json::Json to_json(const OcrReport& report);
base::json::Json to_json(const OcrJobResult& result);

}  // namespace ocr
