/*
 * Unpacks a binary message into a PDF and the words recognised on its pages, checks both, and
 * passes them on to have a text layer appended. `read_request` works in stages: `read_frame`
 * checks lengths and JSON records, `count_pages` opens the PDF, and `check_page_indexes` compares
 * the two. The record readers return nothing on the first bad value, which `read_frame` turns into
 * the one general error, so a single bad word refuses the whole message.
 */
#include "ocr/request.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <qpdf/QPDF.hh>
#include <set>
#include <variant>

#include "base/json_strict.h"
#include "ocr/text_layer.h"
#include "pdf/incremental.h"

namespace ocr {

namespace json = base::json;

namespace {

// The lowest byte comes first: the bytes 01 02 00 00 give 513. The caller must make sure that four
// bytes are there.
std::uint32_t read_le32(std::string_view bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return v;
}

// Any JSON number, narrowed to 32 bits and within the limits. A value past
// the float range would narrow to infinity (a cast there is undefined, so it
// is refused before).
std::optional<float> coordinate(const json::Json& word, const char* name) {
    auto it = word.find(name);
    if (it == word.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. 1e39 is a valid double but lies past the float range.
    if (!(std::fabs(v) <= std::numeric_limits<float>::max())) return std::nullopt;
    const float f = static_cast<float>(v);
    // Tested on the narrowed value, because rounding to a float may reach the limit; the limit
    // itself is refused.
    if (std::fabs(f) >= kMaxCoordinate) return std::nullopt;
    return f;
}

std::optional<OcrWord> read_word(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto text = value.find("text");
    if (text == value.end() || !text->is_string()) return std::nullopt;
    OcrWord word;
    word.text = text->get<std::string>();
    // The limit counts UTF-8 bytes, not characters.
    if (word.text.size() > kMaxWordBytes) return std::nullopt;
    auto x = coordinate(value, "x");
    auto y = coordinate(value, "y");
    auto width = coordinate(value, "width");
    auto height = coordinate(value, "height");
    // The position may be zero or negative; the size must be above zero.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    word.x = *x, word.y = *y, word.width = *width, word.height = *height;
    return word;
}

std::optional<PageText> read_page(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    PageText page;
    auto index = json::u32(value, "pageIndex");
    if (!index) return std::nullopt;
    page.page_index = *index;
    // A JSON integer only: 90.0 and "90" are refused like 45.
    auto rotation = value.find("rotation");
    if (rotation == value.end() || !rotation->is_number_integer()) return std::nullopt;
    if (rotation->is_number_unsigned()) {
        // Compared before narrowing: 4294967386 would wrap to 90 in 32 bits and pass as a valid
        // rotation.
        if (rotation->get<std::uint64_t>() > 270) return std::nullopt;
        page.rotation = static_cast<std::int32_t>(rotation->get<std::uint64_t>());
    } else {
        const std::int64_t r = rotation->get<std::int64_t>();
        // This test just makes the cast exact. A value such as -90 gets through it and is refused
        // by the list of allowed rotations below.
        if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        page.rotation = static_cast<std::int32_t>(r);
    }
    if (page.rotation != 0 && page.rotation != 90 && page.rotation != 180 && page.rotation != 270)
        return std::nullopt;
    auto words = value.find("words");
    // The count is limited before memory is reserved for the words.
    if (words == value.end() || !words->is_array() || words->size() > kMaxWordsPerPage) return std::nullopt;
    page.words.reserve(words->size());
    for (const json::Json& item : *words) {
        auto word = read_word(item);
        if (!word) return std::nullopt;
        page.words.push_back(std::move(*word));
    }
    return page;
}

// The frame's lengths and records; page numbers are checked later, against
// the document.
Result<Frame> read_frame(std::string_view message) {
    if (message.size() < kMinMessageBytes) return invalid_text_layer();
    const std::uint32_t n = read_le32(message);
    // The message is a 4-byte length, that many bytes of JSON, then the PDF. With 100 bytes and a
    // length of 30, the JSON takes bytes 4 to 33 and the PDF starts at 34. Without this check the
    // cut below could start past the end.
    if (n > kMaxJsonBytes || n > message.size() - 4) return invalid_text_layer();
    const std::string_view pdf = message.substr(4 + static_cast<std::size_t>(n));
    if (pdf.size() < 5 || !pdf.starts_with("%PDF-")) return invalid_text_layer();

    auto parsed = json::parse_strict(message.substr(4, n));
    // The number of entries is checked before the `reserve` and the loop, so an overlong list
    // costs no further work.
    if (!parsed || !parsed->is_array() || parsed->size() > kMaxPageEntries) return invalid_text_layer();
    Frame frame;
    frame.pdf = pdf;
    frame.pages.reserve(parsed->size());
    for (const json::Json& item : *parsed) {
        auto page = read_page(item);
        if (!page) return invalid_text_layer();
        frame.pages.push_back(std::move(*page));
    }
    return frame;
}

// Indexes count from 0, so a document of 3 pages accepts 0 to 2. A page named twice is refused; an
// empty list passes.
Result<void> check_page_indexes(const std::vector<PageText>& pages, std::uint32_t page_count) {
    std::set<std::uint32_t> seen;
    for (const PageText& page : pages) {
        if (page.page_index >= page_count || !seen.insert(page.page_index).second)
            return invalid_text_layer();
    }
    return {};
}

}  // namespace

AppError engine_unavailable() {
    return AppError::pdf("PDFiumを読み込めていません").with_message("native.pdf.engineUnavailable");
}

// The same text serves for bad lengths, records, page numbers and unreadable PDFs, so a caller
// cannot tell from it which check failed.
AppError invalid_text_layer() {
    return AppError::general("Invalid OCR text layer");
}

Result<std::uint32_t> count_pages(std::string_view pdf) {
    namespace inc = pdf::incremental;
    // Shared by both ways of opening the file, so a page tree that cannot be read gives the same
    // error in each.
    auto count = [](const inc::Parsed<std::vector<inc::Page>>& pages) -> Result<std::uint32_t> {
        if (!pages) return invalid_text_layer();
        return static_cast<std::uint32_t>(pages.value().size());
    };
    inc::Opened opened = inc::open(std::string(pdf));
    if (auto* doc = std::get_if<inc::Doc>(&opened)) return count(doc->pages());
    if (std::holds_alternative<inc::ParseError>(opened)) return invalid_text_layer();
    // Encrypted: with an empty user password the file loads as it is, and the
    // writer refuses it with its own text.
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        // QPDF reads from the caller's buffer without copying it, so `pdf` must stay valid while
        // `qpdf` is in use. The count is taken inside the `try`, as walking the pages may throw as
        // well.
        qpdf.processMemoryFile("", pdf.data(), pdf.size(), "");
        return count(inc::tree_pages(qpdf));
    } catch (const std::exception&) {
        return invalid_text_layer();
    }
}

Result<Frame> read_request(std::string_view message) {
    auto frame = read_frame(message);
    if (!frame) return std::move(frame).error();
    auto count = count_pages(frame->pdf);
    if (!count) return std::move(count).error();
    // Comes last because it needs the page count of the opened document.
    if (auto checked = check_page_indexes(frame->pages, *count); !checked) return std::move(checked).error();
    return frame;
}

Result<std::string> append_local_ocr(std::string_view message,
                                     const pdf::pdfium_backend::PdfiumState* engine) {
    // Checked before the message is read, so without an engine even a malformed message gets this
    // error.
    if (!engine) return engine_unavailable();
    auto request = read_request(message);
    if (!request) return std::move(request).error();
    return text_layer::append_text_layer(*engine, request->pdf, request->pages);
}

}  // namespace ocr
