// The shape pass of the appearance rebuild: lines and polylines whose arrow
// heads are scaled or whose border is dashed, measurements and speech
// bubbles get a normal appearance drawn by `build`, marked /SWAP so the next
// save leaves it alone, appended as an incremental update.
#pragma once

#include <cstdint>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

#include "error.h"
#include "pdf/incremental.h"
#include "pdf/shape_ap/build.h"

namespace pdf::shape_ap {

// The new document is the input followed by `update`.
struct Rebuilt {
    std::string update;
    std::uint32_t count = 0;  // annotations whose appearance was replaced
};

// The annotation as a target of the pass, or none when it is not one of ours
// or already carries the appearance we wrote.
std::optional<Target> target_from(incremental::Doc& doc, QPDFObjectHandle annot, const Location& location);

// The pass on a document already opened: changes are made in `doc`, to be
// written by the caller. None when nothing was to be rebuilt; else the count.
Result<std::optional<std::uint32_t>> apply_shape_pass(incremental::Doc& doc);

// None: nothing to rebuild (an encrypted document included). Errors are of
// the PDF kind.
Result<std::optional<Rebuilt>> fix_shape_appearances(std::string bytes);

// The FreeText pass as `rebuild_appearances` runs it; another only in tests.
using FreeTextPass = Result<std::optional<std::uint32_t>> (*)(incremental::Doc& doc);

// Both passes, FreeText first, on the document's bytes. Never fails: a pass
// that cannot run is logged and skipped. None when neither changed anything;
// else what to append to `bytes` (both updates) and the count of the
// FreeText pass. One copy of the document is opened for both passes.
std::optional<Rebuilt> rebuild_appearances(std::string_view bytes, FreeTextPass freetext_pass = nullptr);

// Whether the document may hold a free-text annotation: false only where
// the bytes prove it holds none (no object streams, no /FreeText, no name
// spelt with "#" escapes).
bool may_hold_free_text(std::string_view bytes);

// The bytes name one of the custom-data members of our shapes, as ASCII or
// as UTF-16BE.
bool mentions_shape_data(std::string_view bytes);

}  // namespace pdf::shape_ap
