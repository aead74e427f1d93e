// Small readers of annotation objects: numbers, references, annotations
// stored directly in an /Annots array, and the product's custom data kept as
// JSON text in the annotation's EPDFCustom entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/incremental.h"

namespace pdf::freetext_ap {

// A real or an integer as a double; none for anything else, a reference to
// a number included.
std::optional<double> number(QPDFObjectHandle obj);

// The referenced object when `obj` is a reference that resolves, else `obj`.
QPDFObjectHandle deref(incremental::Doc& doc, QPDFObjectHandle obj);

// The annotation dictionary stored directly at `index` of an annotation
// array: the container itself when it is an array, or a page's /Annots when
// that is an array held in the page. The container is copied into the update
// (once) before the dictionary is handed out for editing.
std::optional<QPDFObjectHandle> direct_annot_mut(incremental::Doc& doc, QPDFObjGen container,
                                                 std::size_t index);

// The parsed EPDFCustom entry: it must be a string held in the dictionary
// (not a reference). Missing, empty, unparsable or JSON null: no custom data.
std::optional<nlohmann::json> sw_custom(QPDFObjectHandle annot);

// The named font chosen by swFont, when it is one of the twelve keys.
std::optional<std::uint8_t> named_font(QPDFObjectHandle annot);
// The custom data is an object with a swFont member, whatever its value.
bool made_by_sorrelwick(QPDFObjectHandle annot);

// swArrow when a JSON number greater than 0, else 1.
double arrow_scale(const std::optional<nlohmann::json>& custom);

}  // namespace pdf::freetext_ap
