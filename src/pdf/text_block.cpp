/*
 * Turns a JSON description of a text block into a validated struct, then draws that block over an
 * existing page. Drawing opens the bytes as an incremental document, wraps the text, adds a font,
 * and places the page's existing content between two new streams. The first stream saves the
 * graphics state; the second restores it before drawing, so both must go in together and in that
 * order. Failures come back as error results, including exceptions thrown while the page is
 * edited.
 */
#include "pdf/text_block.h"

#include <algorithm>
#include <exception>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "ocr/page_box.h"
#include "pdf/font_embed.h"
#include "pdf/freetext_ap/fonts.h"
#include "pdf/freetext_ap/rebuild.h"
#include "pdf/freetext_ap/text.h"
#include "pdf/incremental.h"
#include "pdf/numfmt.h"
#include "pdf/overlay.h"
#include "text/unicode.h"

namespace pdf::text_block {

namespace inc = incremental;
namespace json = base::json;

namespace {

constexpr std::size_t kReserveExtra = 8'192;
constexpr float kLineHeight = 1.2f;

// `id` is set in both cases; an empty `embedded` means the fallback font, which changes how lines
// are encoded and rules out the bold stroke.
struct Font {
    QPDFObjGen id;
    std::optional<font_embed::EmbeddedFont> embedded;
};

// The codes must suit the font that `Tf` selects, so the encoding follows the same choice that
// `add_font` made.
std::string hex_of(const Font& font, std::string_view line) {
    return font.embedded ? font.embedded->encode(line) : freetext_ap::utf16_hex(line);
}

std::string text_stream(const TextBlock& t, const ocr::text_layer::PageBox& box, float s,
                        const std::vector<std::string>& lines, const Font& font) {
    using numfmt::fixed;
    using numfmt::shortest;
    // Block coordinates run down from the box's top, PDF ones run up. With a box at y 0 of height
    // 842 and `t.y` 100, `top` is 742. At size 10 and block height 20, a single line without a
    // baseline sits at 742 - 10 - 3.6 = 728.4; several lines start at 733.2, then 721.2. A given
    // baseline is ignored once the text wraps.
    const float top = box.y + box.height - t.y;
    float first;
    if (lines.size() == 1)
        first = t.baseline ? box.y + box.height - *t.baseline : top - 0.5f * t.height - 0.36f * s;
    else
        first = top - 0.88f * s;
    const std::string color = shortest(t.color[0]) + " " + shortest(t.color[1]) + " " + shortest(t.color[2]);

    // The leading `Q` closes the `q` of the stream put before the page's content, undoing
    // transforms or colours left behind there.
    std::string out =
        "Q\nq\nBT /SWTX" + std::to_string(font.id.getObj()) + " " + shortest(s) + " Tf " + color + " rg\n";
    // Bold is imitated by filling and stroking the glyphs; at size 20 the stroke is 0.70 wide.
    if (font.embedded && font.embedded->bold) out += "2 Tr " + fixed(0.035f * s, 2) + " w " + color + " RG\n";
    const std::string x = fixed(box.x + t.x, 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float y = first - kLineHeight * s * static_cast<float>(i);
        out += "1 0 0 1 " + x + " " + fixed(y, 2) + " Tm <" + hex_of(font, lines[i]) + "> Tj\n";
    }
    out += "ET\nQ\n";
    return out;
}

Font add_font(inc::Doc& doc, const TextBlock& t) {
    if (t.font) {
        // Braced initialisers are evaluated left to right, so the id is read before `embedded` is
        // moved from.
        if (auto embedded = font_embed::embed(doc, t.text, *t.font))
            return {embedded->id, std::move(embedded)};
    }
    // The key is not used for the fallback: every block falls back to the
    // default gothic face.
    return {doc.add(freetext_ap::font_for({})), std::nullopt};
}

}  // namespace

Result<TextBlock> read_text_block(const json::Json& value) {
    if (auto ok = json::expect_object(value); !ok) return std::move(ok).error();
    TextBlock t;
    auto page = json::u32(value, "pageIndex");
    if (!page) return std::move(page).error();
    t.page_index = *page;
    for (auto [name, field] : {std::pair<std::string_view, float*>{"x", &t.x},
                               {"y", &t.y},
                               {"width", &t.width},
                               {"height", &t.height}}) {
        auto v = overlay::finite_f32(value, name, std::nullopt);
        if (!v) return std::move(v).error();
        *field = *v;
    }
    auto text = json::text(value, "text");
    if (!text) return std::move(text).error();
    t.text = std::move(*text);
    auto size = overlay::finite_f32(value, "fontSize", std::nullopt);
    if (!size) return std::move(size).error();
    t.font_size = *size;
    // Checked for presence first, so that a missing baseline leaves the optional empty and the
    // line is centred instead.
    if (json::find_member(value, "baseline")) {
        auto baseline = overlay::finite_f32(value, "baseline", std::nullopt);
        if (!baseline) return std::move(baseline).error();
        t.baseline = *baseline;
    }
    auto color = overlay::finite_color(value, "color", t.color);
    if (!color) return std::move(color).error();
    t.color = *color;
    auto font = json::optional_text(value, "font");
    if (!font) return std::move(font).error();
    t.font = std::move(*font);
    return t;
}

Result<std::string> add_text_block(std::string bytes, const TextBlock& t) {
    if (::text::trim(t.text).empty()) return bytes;

    // Taken before `bytes` is moved into the document, after which its size can no longer be
    // relied on.
    const std::size_t reserve = bytes.size() + kReserveExtra;
    inc::Opened opened = inc::open(std::move(bytes));
    if (auto* e = std::get_if<inc::ParseError>(&opened)) return freetext_ap::parse_failure(e->text);
    if (std::holds_alternative<inc::Encrypted>(opened))
        return AppError::pdf("暗号化されたPDFは修正できません").with_message("native.pdf.encryptedEdit");
    inc::Doc& doc = std::get<inc::Doc>(opened);

    try {
        auto tree = doc.pages();
        if (!tree) return AppError::pdf(tree.error().text);
        // The index counts from 0 but the message from 1; widening to 64 bits keeps the largest
        // index from wrapping to page 0.
        if (t.page_index >= tree->size())
            return AppError::not_found("ページ " + std::to_string(std::uint64_t{t.page_index} + 1));
        const inc::Page& page = (*tree)[t.page_index];
        const ocr::text_layer::PageBox box = ocr::text_layer::page_box(doc, page.dict);
        const float s = std::clamp(t.font_size, 2.0f, 200.0f);
        // The wrap width is at least one font size: width 5 at size 12 wraps at 12, which also
        // covers zero and negative widths.
        const std::vector<std::string> lines = freetext_ap::wrap_lines(t.text, std::max(t.width, s), s);

        // Must precede the text stream, which names the font by its object number: object 57
        // becomes `/SWTX57`, the same key entered in the resources below.
        const Font font = add_font(doc, t);
        const QPDFObjGen open = doc.add_stream("q\n", QPDFObjectHandle::newDictionary());
        const QPDFObjGen text =
            doc.add_stream(text_stream(t, box, s, lines, font), QPDFObjectHandle::newDictionary());

        QPDFObjectHandle resources =
            ocr::text_layer::resolved_resources(doc, page.dict).value_or(QPDFObjectHandle::newDictionary());
        QPDFObjectHandle fonts = overlay::sub_dict(doc, resources, "/Font");
        fonts.replaceKey("/SWTX" + std::to_string(font.id.getObj()), doc.get(font.id));
        resources.replaceKey("/Font", fonts);

        // Streams in a contents array are read as one sequence, so the state saved in the first is
        // still open when the last begins.
        QPDFObjectHandle contents = QPDFObjectHandle::newArray();
        contents.appendItem(doc.get(open));
        for (const QPDFObjectHandle& item : ocr::text_layer::contents_list(page.dict))
            contents.appendItem(item);
        contents.appendItem(doc.get(text));

        if (auto set = ocr::text_layer::set_page_content(doc, page, contents, resources); !set)
            return std::move(set).error();
    } catch (const std::exception& e) {
        return AppError::pdf(e.what());
    }
    auto written = doc.write(reserve);
    if (!written) return freetext_ap::from_write_error(written.error());
    return std::move(*written);
}

}  // namespace pdf::text_block
