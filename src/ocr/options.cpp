#include "ocr/options.h"

namespace ocr {

Result<OcrOptions> read_ocr_options(const app::json::Json& value) {
    namespace json = app::json;
    if (auto object = json::expect_object(value); !object) return std::move(object).error();
    OcrOptions options;
    auto language = json::optional_text(value, "language");
    if (!language) return std::move(language).error();
    if (*language) options.language = std::move(**language);
    if (const json::Json* pages = json::find_member(value, "pages")) {
        if (!pages->is_array()) return json::member_error("pages", "expected a list of page indexes");
        std::vector<std::uint32_t> list;
        list.reserve(pages->size());
        for (const json::Json& item : *pages) {
            auto index = json::as_u32(item, "pages");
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
    options.password = std::move(*password);
    return options;
}

}  // namespace ocr
