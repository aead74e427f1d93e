/*
 * Reads numbers and JSON custom data from annotation dictionaries, and hands out annotations
 * stored inline in an array for editing. named_font and made_by_sorrelwick both start from
 * sw_custom, while arrow_scale takes its already parsed result. Missing or unsuitable input yields
 * none, false or a scale of 1, so callers need no error handling for it.
 */
#include "pdf/freetext_ap/annot.h"

#include <charconv>
#include <exception>
#include <string>

#include "pdf/freetext_ap/fonts.h"
#include "pdf/freetext_ap/text.h"

namespace pdf::freetext_ap {

std::optional<double> number(QPDFObjectHandle obj) {
    // This test comes first because qpdf's type tests look through a reference and would accept
    // the number behind it.
    if (obj.isIndirect()) return std::nullopt;
    if (obj.isInteger()) return static_cast<double>(obj.getIntValue());
    if (!obj.isReal()) return std::nullopt;
    // qpdf's own conversion goes through the C locale functions, which read
    // "0.5" as 0 under de_DE.
    const std::string text = obj.getRealValue();
    std::string_view v(text);
    // PDF allows a leading plus sign but from_chars does not, so "+.5" is read as ".5" and gives
    // 0.5.
    if (v.starts_with('+')) v.remove_prefix(1);
    double out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return out;
}

QPDFObjectHandle deref(incremental::Doc& doc, QPDFObjectHandle obj) {
    return doc.deref(obj);
}

std::optional<QPDFObjectHandle> direct_annot_mut(incremental::Doc& doc, QPDFObjGen container,
                                                 std::size_t index) {
    try {
        QPDFObjectHandle obj = doc.get(container);
        QPDFObjectHandle array;
        if (obj.isArray()) {
            array = obj;
        } else if (obj.isDictionary()) {
            // A referenced array is its own container: changes here would
            // not be in this object's copy.
            QPDFObjectHandle annots = obj.getKey("/Annots");
            if (annots.isIndirect() || !annots.isArray()) return std::nullopt;
            array = annots;
        } else {
            return std::nullopt;
        }
        if (index >= static_cast<std::size_t>(array.getArrayNItems())) return std::nullopt;
        QPDFObjectHandle annot = array.getArrayItem(static_cast<int>(index));
        // A referenced annotation is an object of its own, so an edit to it would not belong to
        // the container that is copied below.
        if (annot.isIndirect() || !annot.isDictionary()) return std::nullopt;
        // Copying comes after the checks, so a request they refuse puts nothing into the update.
        if (!doc.copy_into_update(container)) return std::nullopt;
        return annot;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> sw_custom(QPDFObjectHandle annot) {
    if (!annot.isDictionary()) return std::nullopt;
    QPDFObjectHandle entry = annot.getKey("/EPDFCustom");
    if (entry.isIndirect() || !entry.isString()) return std::nullopt;
    const std::string text = decode_text_string(entry.getStringValue());
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // turns into none.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || value.is_null()) return std::nullopt;
    return value;
}

// Stricter than made_by_sorrelwick: for {"swFont": 5} this gives none, while that one answers
// true.
std::optional<std::uint8_t> named_font(QPDFObjectHandle annot) {
    const auto custom = sw_custom(annot);
    if (!custom || !custom->is_object()) return std::nullopt;
    auto it = custom->find("swFont");
    if (it == custom->end() || !it->is_string()) return std::nullopt;
    return named_index(it->get_ref<const std::string&>());
}

bool made_by_sorrelwick(QPDFObjectHandle annot) {
    const auto custom = sw_custom(annot);
    return custom && custom->is_object() && custom->contains("swFont");
}

double arrow_scale(const std::optional<nlohmann::json>& custom) {
    if (!custom || !custom->is_object()) return 1;
    auto it = custom->find("swArrow");
    if (it == custom->end() || !it->is_number()) return 1;
    const double v = it->get<double>();
    // Zero and negative numbers fall back to 1, so -3 gives 1 and 2.5 stays 2.5; no upper limit is
    // applied.
    return v > 0 ? v : 1;
}

}  // namespace pdf::freetext_ap
