/*
 * Turns the JSON options of an OCR run into `OcrOptions` and its results back into JSON. Reading
 * stops at the first bad member and returns that error, so no half-read options get out. The
 * writers build on each other: a job result holds a report, which holds its pages.
 */
#include "ocr/options.h"

namespace ocr {

Result<OcrOptions> read_ocr_options(const base::json::Json& value) {
    namespace json = base::json;
    if (auto object = json::expect_object(value); !object) return std::move(object).error();
    OcrOptions options;
    auto language = json::optional_text(value, "language");
    if (!language) return std::move(language).error();
    // The outer layer tells whether reading worked, the inner one whether a text was given.
    // Without one, the default language stays.
    if (*language) options.language = std::move(**language);
    if (const json::Json* pages = json::find_member(value, "pages")) {
        if (!pages->is_array()) return json::member_error("pages", "expected a list of page indexes");
        // An empty list is still stored as a present value, distinct from a missing member.
        std::vector<std::uint32_t> list;
        list.reserve(pages->size());
        for (const json::Json& item : *pages) {
            auto index = json::as_u32(item, "pages");
            // One bad index refuses the whole request rather than being skipped.
            if (!index) return std::move(index).error();
            list.push_back(*index);
        }
        options.pages = std::move(list);
    }
    auto force = json::optional_flag(value, "force");
    if (!force) return std::move(force).error();
    options.force = force->value_or(false);
    auto password = json::optional_text(value, "password");
    if (!password) return std::move(password).error();
    // Kept optional, so later code can tell a missing password from a given one.
    options.password = std::move(*password);
    return options;
}

base::json::Json to_json(const OcrPageResult& page) {
    base::json::Json out = base::json::Json::object();
    out["pageIndex"] = page.page_index;
    out["skippedHasText"] = page.skipped_has_text;
    out["words"] = page.words;
    out["chars"] = page.chars;
    return out;
}

base::json::Json to_json(const OcrReport& report) {
    base::json::Json pages = base::json::Json::array();
    for (const OcrPageResult& page : report.pages) pages.push_back(to_json(page));
    base::json::Json out = base::json::Json::object();
    out["pages"] = std::move(pages);
    // Taken from the report as it stands, not added up again from the pages.
    out["totalWords"] = report.total_words;
    return out;
}

base::json::Json to_json(const OcrJobResult& result) {
    base::json::Json out = base::json::Json::object();
    out["token"] = result.token;
    out["report"] = to_json(result.report);
    return out;
}

}  // namespace ocr
