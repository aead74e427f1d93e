// The FreeText pass of the appearance rebuild: free texts whose text needs
// Japanese glyphs, or that carry our font choice, border or background, get a
// normal appearance drawn with a non-embedded Japanese CID font, appended to
// the document as an incremental update.
#pragma once

#include <cstdint>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

#include "error.h"
#include "pdf/incremental.h"

namespace pdf::freetext_ap {

// The new document is the input followed by `update`: a large file is not
// copied once more only to be handed back.
struct Rebuilt {
    std::string update;
    std::uint32_t count = 0;  // annotations whose appearance was replaced
};

// None: nothing to rewrite (an encrypted document included), keep the input.
// Errors are of the PDF kind: "PDFの解析に失敗しました: …" when the bytes
// cannot be read, "PDFの書き出しに失敗しました: …" when the update cannot be
// written, or the library's description when an object cannot be copied.
// The document is opened on `bytes` itself, so the caller's copy stays free.
Result<std::optional<Rebuilt>> fix_freetext_appearances(std::string bytes);

// The pass on a document already opened: its changes are made in `doc`,
// to be written by the caller. None when there was nothing to rewrite; else
// the count. After an error `doc` may hold some of the changes.
Result<std::optional<std::uint32_t>> apply_freetext_pass(incremental::Doc& doc);

// The annotation's normal appearance is a stream whose resources hold a
// Type0 font (references followed): it already draws CID-keyed text.
bool has_cid_font_appearance(incremental::Doc& doc, QPDFObjectHandle annot);

// The texts of the errors both passes share.
AppError parse_failure(const std::string& description);
AppError write_failure(const std::string& description);
// The layer reports every failure of `write` alike; a rebuilt
// cross-reference table means the input could not be read as it is.
AppError from_write_error(const incremental::ParseError& error);

}  // namespace pdf::freetext_ap
