/*
 * Adds an invisible text layer to pages of a PDF and returns the document with the change
 * appended. append_text_layer parses the bytes, has PDFium confirm that the target pages hold no
 * text, adds one set of font objects shared by every page, then gives each page a new content
 * stream. page_stream and append_word turn recognised words into text operators, converting
 * positions from the displayed, rotated page to the page's own coordinates. The "q" of the shared
 * prefix stream and the "Q" that begins each page stream form a pair: changing one alone
 * unbalances the page's graphics state.
 */
#include "ocr/text_layer.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <type_traits>

#include "pdf/freetext_ap/rebuild.h"
#include "pdf/freetext_ap/text.h"
#include "pdf/incremental.h"
#include "pdf/numfmt.h"
#include "text/unicode.h"

namespace ocr::text_layer {

namespace inc = pdf::incremental;
namespace pdfium = pdf::pdfium_backend;

// One range is enough because the codes already are UTF-16 code units: "A" is written as code 0041
// and extracted as U+0041.
const std::string_view kToUnicodeCMap =
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /SWOCR-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n"
    "<0000> <FFFF>\n"
    "endcodespacerange\n"
    "1 beginbfrange\n"
    "<0000> <FFFF> <0000>\n"
    "endbfrange\n"
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\n"
    "end\n";

namespace {

// Added to the received size in the argument of doc.write: 1,000,000 bytes of input give
// 1,065,536.
constexpr std::size_t kReserveExtra = 65'536;

// True when the word holds at least one ASCII letter, digit or character of U+0400-U+052F and does
// not already end in white space. "Total" gets a gap, "東京" does not, and "東京A" does, since one
// such character suffices.
bool wants_word_gap(const std::u32string& chars) {
    if (chars.empty() || text::is_white_space(chars.back())) return false;
    return std::any_of(chars.begin(), chars.end(), [](char32_t c) {
        return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
               (c >= 0x0400 && c <= 0x052F);
    });
}

// The matrix entries a-d are always -1, 0 or 1.
const char* unit(int v) {
    return v > 0 ? "1" : v < 0 ? "-1" : "0";
}

// Sets font size, horizontal stretch and an absolute text matrix for each word, so no word's
// position depends on where the previous one ended.
void append_word(std::string& out, const OcrWord& word, int rotation, const PageBox& box,
                 std::string_view font) {
    // An empty word would leave `natural` at 0, the divisor of the stretch below.
    if (word.text.empty()) return;
    const std::u32string chars = text::decode_utf8(word.text);
    // The font size is 85% of the box height, at least 1 point. For a box 20 high and 34 wide
    // holding "ab", s is 17, the natural width is 2 * 8.5 = 17 and the stretch z is 200 percent.
    const float s = std::max(0.85f * word.height, 1.0f);
    float natural = 0;
    // These half and full advances must agree with the /W and /DW widths in add_shared_objects;
    // otherwise the stretched word no longer fills its box.
    for (char32_t c : chars) natural += text::is_half_width(c) ? 0.5f * s : s;
    const float z = std::clamp(word.width * 100.0f / natural, 10.0f, 1000.0f);
    // The baseline sits 12% of the height above the box's lower edge, leaving room for descenders:
    // y 50 and height 10 give 51.2.
    const float yb = word.y + 0.12f * word.height;

    int a = 1, b = 0, c = 0, d = 1;
    float e = box.x + word.x, f = box.y + yb;
    // Rotations other than 90, 180 and 270 keep the unrotated matrix and origin set above.
    switch (rotation) {
        case 90:
            a = 0, b = 1, c = -1, d = 0;
            // The displayed height runs against the page's x axis and the displayed x along its y
            // axis. With a box at the origin 600 wide, word.x 100 and yb 51.2 give e = 548.8 and f
            // = 100, and the text runs up the unrotated page.
            e = box.x + box.width - yb, f = box.y + word.x;
            break;
        case 180:
            a = -1, b = 0, c = 0, d = -1;
            e = box.x + box.width - word.x, f = box.y + box.height - yb;
            break;
        case 270:
            a = 0, b = -1, c = 1, d = 0;
            e = box.x + yb, f = box.y + box.height - word.x;
            break;
        default:
            break;
    }
    // Extracted Latin and Cyrillic text keeps its word gaps; Japanese needs none.
    const std::string written = wants_word_gap(chars) ? word.text + " " : word.text;

    using pdf::numfmt::fixed;
    out += '/';
    out += font;
    out += ' ' + fixed(s, 2) + " Tf " + fixed(z, 1) + " Tz ";
    out += std::string(unit(a)) + ' ' + unit(b) + ' ' + unit(c) + ' ' + unit(d) + ' ';
    out += fixed(e, 2) + ' ' + fixed(f, 2) + " Tm <" + pdf::freetext_ap::utf16_hex(written) + "> Tj\n";
}

// The engine's handles, closed in reverse order of opening by their owners.
template <class Handle>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, void (*)(Handle)>;

// Step 3 of the writer: no target page may carry text. The engine lock lives
// in this function's frame only, so it is released on every path before the
// update is built.
Result<void> refuse_existing_text(const pdfium::PdfiumState& engine, std::string_view bytes,
                                  const std::vector<PageText>& pages) {
    auto guard = engine.lock();
    if (!guard) return std::move(guard).error();
    const pdfium::PdfiumApi& api = guard->api();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return AppError::pdf("document too large for PDFium");
    // PDFium keeps reading from this buffer while the document is open, so `bytes` has to outlive
    // `document`; it does, as the handle closes before this function returns.
    pdfium::Document raw = api.load_mem_document(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (!raw) return AppError::pdf(pdfium::open_failure_text(api.get_last_error()));
    Owned<pdfium::Document> document(raw, api.close_document);
    for (const PageText& entry : pages) {
        // PDFium numbers pages with 16 bits here, as the engine's callers do.
        if (entry.page_index > 65'535) return AppError::pdf("number too large to fit in target type");
        const int index = static_cast<int>(entry.page_index);
        Owned<pdfium::Page> page(api.load_page(document.get(), index), api.close_page);
        if (!page) return AppError::pdf("PDFium could not load page " + std::to_string(index));
        // Declared after `page`, so it closes first; both close at the end of each pass, which
        // keeps only one page loaded at a time.
        Owned<pdfium::TextPage> text(api.text_load_page(page.get()), api.text_close_page);
        if (!text) return AppError::pdf("PDFium could not load the text of page " + std::to_string(index));
        const int count = api.text_count_chars(text.get());
        if (count < 0)
            return AppError::pdf("PDFium could not count the text of page " + std::to_string(index));
        // One unit more than the character count, for the terminating NUL that the call below also
        // writes.
        std::vector<unsigned short> units(static_cast<std::size_t>(count) + 1, 0);
        // The answer becomes a loop bound over `units`, so it is held between 0 and the buffer's
        // size.
        const int written = std::clamp(api.text_get_text(text.get(), 0, count, units.data()), 0, count + 1);
        std::string le;
        le.reserve(static_cast<std::size_t>(written) * 2);
        for (int i = 0; i < written; ++i) {
            // Low byte first whatever the host's byte order, because holds_text decodes UTF-16LE.
            le.push_back(static_cast<char>(units[i] & 0xFF));
            le.push_back(static_cast<char>(units[i] >> 8));
        }
        if (holds_text(le)) {
            return AppError::pdf(
                       "文字情報があるページは再認識できません。元の画像のみのPDFを使用してください。"
                       "元の文書は変更していません。")
                .with_message("native.ocr.existingText");
        }
    }
    return {};
}

struct LayerFont {
    QPDFObjGen type0;
    QPDFObjGen prefix;
};

// Objects 1-5 of the update: the CMap, the descriptor, the CID font, the
// Type0 font and the "q" that opens the old content's own graphics state.
LayerFont add_shared_objects(inc::Doc& doc) {
    // The order of the calls matters: each object refers to ones added before it, through the ids
    // that `add` and `add_stream` return. The set is built once per update, however many pages use
    // it.
    const QPDFObjGen cmap = doc.add_stream(std::string(kToUnicodeCMap), QPDFObjectHandle::newDictionary());
    const QPDFObjGen descriptor = doc.add(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /Arial /Flags 4 /FontBBox [0 -250 1000 1000] /ItalicAngle 0"
        " /Ascent 1000 /Descent -250 /CapHeight 750 /StemV 80 >>"));
    // Codes 32-126 and 65377-65439 are 500 units wide, all others 1000, matching the half and full
    // advances append_word reckons with.
    QPDFObjectHandle cid = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
        " /DW 1000 /W [32 126 500 65377 65439 500] /CIDToGIDMap /Identity >>");
    cid.replaceKey("/FontDescriptor", doc.get(descriptor));
    const QPDFObjGen cid_font = doc.add(cid);
    QPDFObjectHandle type0 =
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H >>");
    QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(doc.get(cid_font));
    type0.replaceKey("/DescendantFonts", descendants);
    type0.replaceKey("/ToUnicode", doc.get(cmap));
    const QPDFObjGen font = doc.add(type0);
    const QPDFObjGen prefix = doc.add_stream("q\n", QPDFObjectHandle::newDictionary());
    return {font, prefix};
}

// Tries SWOCR, then SWOCR1, SWOCR2 and so on until the page's font dictionary lacks the name, so a
// font used by the old content is not replaced.
std::string free_font_name(QPDFObjectHandle fonts) {
    std::string name = "SWOCR";
    for (int i = 1; fonts.hasKey("/" + name); ++i) name = "SWOCR" + std::to_string(i);
    return name;
}

Result<void> add_page_layer(inc::Doc& doc, const inc::Page& page, const PageText& entry,
                            const LayerFont& font) {
    const PageBox box = page_box(doc, page.dict);
    QPDFObjectHandle resources =
        resolved_resources(doc, page.dict).value_or(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle existing = resources.getKey("/Font");
    // The new font goes into a copy, since the existing dictionary may be shared with other pages.
    QPDFObjectHandle fonts =
        existing.isDictionary() ? existing.shallowCopy() : QPDFObjectHandle::newDictionary();
    const std::string name = free_font_name(fonts);
    fonts.replaceKey("/" + name, doc.get(font.type0));
    resources.replaceKey("/Font", fonts);

    const QPDFObjGen stream =
        doc.add_stream(page_stream(entry, box, name), QPDFObjectHandle::newDictionary());
    // The old content runs between the prefix's "q" and the "Q" that opens the new stream, so a
    // matrix or colour it sets does not reach the layer.
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    contents.appendItem(doc.get(font.prefix));
    for (const QPDFObjectHandle& item : contents_list(page.dict)) contents.appendItem(item);
    contents.appendItem(doc.get(stream));

    return set_page_content(doc, page, contents, resources);
}

}  // namespace

std::string page_stream(const PageText& page, const PageBox& box, std::string_view font) {
    // Brings the angle into 0-359, because % keeps the sign in C++: -90 becomes 270 and 450
    // becomes 90.
    int rotation = page.rotation % 360;
    if (rotation < 0) rotation += 360;
    // The first "Q" closes the prefix's "q"; the "q" after it keeps the layer's font, stretch and
    // rendering mode from outliving the final "Q".
    std::string out = "Q\nq\nBT\n3 Tr\n";
    for (const OcrWord& word : page.words) append_word(out, word, rotation, box, font);
    out += "ET\nQ\n";
    return out;
}

bool holds_text(std::string_view written) {
    // The terminating NUL is counted in GetText's answer but is no character
    // of the page: counted, every page would "have text".
    if (written.size() >= 2 && written[written.size() - 2] == '\0' && written.back() == '\0')
        written.remove_suffix(2);
    for (char32_t c : text::decode_utf16le(written)) {
        if (!text::is_white_space(c)) return true;
    }
    return false;
}

Result<std::string> append_text_layer(const pdfium::PdfiumState& engine, std::string_view bytes,
                                      const std::vector<PageText>& pages) {
    inc::Opened opened = inc::open(std::string(bytes));
    if (auto* e = std::get_if<inc::ParseError>(&opened)) return pdf::freetext_ap::parse_failure(e->text);
    if (std::holds_alternative<inc::Encrypted>(opened)) {
        return AppError::pdf("暗号化されたPDFには文字情報を追加できません")
            .with_message("native.pdf.encryptedTextLayer");
    }
    inc::Doc& doc = std::get<inc::Doc>(opened);
    // Runs before anything is added to `doc`. A page PDFium cannot load is an error here, so the
    // skip in the loop below is reached only for pages that passed this test.
    if (auto checked = refuse_existing_text(engine, bytes, pages); !checked)
        return std::move(checked).error();
    // qpdf reports malformed objects by throwing; the handler turns that into an ordinary error
    // result.
    try {
        const LayerFont font = add_shared_objects(doc);
        auto tree = doc.pages();
        if (!tree) return AppError::pdf(tree.error().text);
        for (const PageText& entry : pages) {
            if (entry.page_index >= tree->size()) continue;
            if (auto added = add_page_layer(doc, (*tree)[entry.page_index], entry, font); !added)
                return std::move(added).error();
        }
    } catch (const std::exception& e) {
        return AppError::pdf(e.what());
    }
    auto written = doc.write(bytes.size() + kReserveExtra);
    if (!written) return pdf::freetext_ap::from_write_error(written.error());
    return std::move(*written);
}

}  // namespace ocr::text_layer
