// The request of the OCR text layer: one framed message holding the words the
// page recognised and the document's bytes. Every part of it is checked
// against fixed limits before the text-layer writer sees it.
//
// Frame: a 32-bit little-endian length n, n bytes of UTF-8 JSON (an array of
// PageText), then the PDF bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "pdf/pdfium_backend.h"

namespace ocr {

struct OcrWord {
    std::string text;  // may end in white space
    // The word's box in points, in the page as displayed with the entry's
    // rotation applied: lower-left corner, x right, y up.
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct PageText {
    std::uint32_t page_index = 0;  // from 0
    std::int32_t rotation = 0;     // the display rotation the page was recognised in
    std::vector<OcrWord> words;
};

inline constexpr std::size_t kMinMessageBytes = 9;
inline constexpr std::uint32_t kMaxJsonBytes = 16'777'216;
inline constexpr std::size_t kMaxPageEntries = 10'000;
inline constexpr std::size_t kMaxWordsPerPage = 50'000;
inline constexpr std::size_t kMaxWordBytes = 4'096;
// Coordinates and sizes must stay strictly below this in absolute value.
inline constexpr float kMaxCoordinate = 1'000'000;

// Keyed "PDFiumを読み込めていません": the engine did not load at start-up.
AppError engine_unavailable();

// General "Invalid OCR text layer": every fault of the message, without a key.
AppError invalid_text_layer();

struct Frame {
    std::vector<PageText> pages;
    std::string_view pdf;  // inside the message
};

// Every check of the message, in order: its lengths (before any parsing),
// the JSON records and their limits, the "%PDF-" start of the document part,
// then each page number against the document's page count.
Result<Frame> read_request(std::string_view message);

// The pages in the document's page tree. A file whose only protection is an
// empty user password is counted (the writer refuses it later); one that
// needs a password, or that does not load, is invalid.
Result<std::uint32_t> count_pages(std::string_view pdf);

// The whole command: the engine must be there (none: "PDFiumを読み込めて
// いません"), then the message is checked and the text layer written. The
// answer is the new document.
Result<std::string> append_local_ocr(std::string_view message,
                                     const pdf::pdfium_backend::PdfiumState* engine);

}  // namespace ocr
