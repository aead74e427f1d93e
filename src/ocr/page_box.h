// A page's visible box and the resources it draws with, inherited entries
// included: what every writer that adds content to an existing page needs.
// They only read the document; unreadable or malformed objects fall back
// (the default box, no resources) instead of failing.
#pragma once

#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "error.h"
#include "pdf/incremental.h"

namespace ocr::text_layer {

// Lower-left corner and size in user-space units; the size is never negative.
struct PageBox {
    float x = 0;
    float y = 0;
    float width = 595;
    float height = 842;

    friend bool operator==(const PageBox&, const PageBox&) = default;
};

// A4 in points, for a page where neither box can be read.
inline constexpr PageBox kDefaultPageBox{};

// The walks up /Parent stop after this many steps, or at a node seen before.
inline constexpr int kMaxParentSteps = 1024;

// An array (a reference to one followed) whose real and integer elements,
// other elements skipped, are exactly four: x1 y1 x2 y2 in either order.
std::optional<PageBox> rect(pdf::incremental::Doc& doc, QPDFObjectHandle obj);

// The CropBox nearest the page, else the MediaBox nearest the page, else the
// default. An unusable CropBox counts as absent, so an inherited one is found.
PageBox page_box(pdf::incremental::Doc& doc, QPDFObjectHandle page);

// A direct copy of the nearest /Resources dictionary (a reference to one
// followed). A dangling reference, or one to anything else, ends the search
// with none; a value of another type is passed over. Only the top level is
// copied: copy a nested dictionary before changing it.
std::optional<QPDFObjectHandle> resolved_resources(pdf::incremental::Doc& doc, QPDFObjectHandle page);

// The page's own /Contents as a list of elements to keep around new streams:
// an array (a reference to one followed) copied, a single stream or a
// dangling reference as the one element, anything else as none.
std::vector<QPDFObjectHandle> contents_list(QPDFObjectHandle page);

// Copies the page into the update (a page stored directly in /Kids through
// the object holding it) and gives it these /Contents and /Resources. A copy
// that fails is a PDF-kind error with the library's text.
Result<void> set_page_content(pdf::incremental::Doc& doc, const pdf::incremental::Page& page,
                              QPDFObjectHandle contents, QPDFObjectHandle resources);

}  // namespace ocr::text_layer
