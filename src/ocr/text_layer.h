// The invisible text layer: recognised words drawn in text rendering mode 3
// with a non-embedded font whose two-byte codes are the text's UTF-16 code
// units, each word stretched over the box it was recognised in. Written as
// one incremental update; the received bytes stay an unchanged prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "ocr/page_box.h"
#include "ocr/request.h"
#include "pdf/pdfium_backend.h"

namespace ocr::text_layer {

// The ToUnicode CMap of the layer's font: identity over 0000-FFFF.
extern const std::string_view kToUnicodeCMap;

// One page's content stream: it closes the graphics state the prefix stream
// opened around the old content, then draws the words with font `font`.
// Numbers are fixed-point and locale-proof.
std::string page_stream(const PageText& page, const PageBox& box, std::string_view font);

// Whether what FPDFText_GetText wrote (UTF-16LE, with its terminating NUL)
// holds a character other than white space.
bool holds_text(std::string_view written);

// Refuses a document that does not parse ("PDFの解析に失敗しました: …"), an
// encrypted one, and one where a target page already has text (tested with
// PDFium, whose lock is held only for that test); then adds the font objects
// and, per entry, the page's new stream, and rewrites the page's /Contents
// and /Resources. An entry whose page is not in the page tree is skipped.
Result<std::string> append_text_layer(const pdf::pdfium_backend::PdfiumState& engine, std::string_view bytes,
                                      const std::vector<PageText>& pages);

}  // namespace ocr::text_layer
