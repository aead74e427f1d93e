/*
 * Draws page numbers, edge texts and a watermark onto PDF pages as content streams of their own,
 * added through an incremental update. read_overlay_options turns the JSON request into options,
 * and apply_overlay opens the bytes, adds the objects the pages share and then handles each chosen
 * page. For one page, overlay_page builds a marked stream for each kind that has something to
 * draw, drops earlier overlays of the requested kinds and puts the new streams after the remaining
 * content. The marker and kind word written by wrap_kind are what marker_word looks for in a later
 * run, so the two have to agree.
 */
#include "pdf/overlay.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjGen.hh>

#include "ocr/page_box.h"
#include "pdf/freetext_ap/fonts.h"
#include "pdf/freetext_ap/rebuild.h"
#include "pdf/freetext_ap/text.h"
#include "pdf/numfmt.h"
#include "text/unicode.h"

namespace pdf::overlay {

namespace inc = incremental;
namespace json = base::json;

namespace {

// Room for the update on top of the input; a larger update still works, since write reserves for
// the real size.
constexpr std::size_t kReserveExtra = 16'384;
// Larger streams are never decoded: they are page content, not overlays.
constexpr std::size_t kMaxExamined = 65'536;
// The marker and the kind word have to end within this many bytes, or marker_word would read a
// shortened word.
constexpr std::size_t kMarkerWindow = 64;

// ---- reading the request

Result<EdgeText> read_edge_text(const json::Json& value) {
    if (auto ok = json::expect_object(value); !ok) return std::move(ok).error();
    EdgeText line;
    auto text = json::text(value, "text");
    if (!text) return std::move(text).error();
    line.text = std::move(*text);
    auto align = json::text(value, "align");
    if (!align) return std::move(align).error();
    if (*align == "left")
        line.align = HAlign::Left;
    else if (*align == "center")
        line.align = HAlign::Center;
    else if (*align == "right")
        line.align = HAlign::Right;
    else
        return json::member_error("align", "expected \"left\", \"center\" or \"right\"");
    auto top = json::flag(value, "top");
    if (!top) return std::move(top).error();
    line.top = *top;
    auto kind = json::optional_text(value, "kind");
    if (!kind) return std::move(kind).error();
    // A line without a kind is plain text.
    if (!*kind || **kind == "text")
        line.kind = TextKind::Text;
    else if (**kind == "number")
        line.kind = TextKind::Number;
    else
        return json::member_error("kind", "expected \"number\" or \"text\"");
    return line;
}

Result<Watermark> read_watermark(const json::Json& value) {
    if (auto ok = json::expect_object(value); !ok) return std::move(ok).error();
    Watermark mark;
    auto text = json::text(value, "text");
    if (!text) return std::move(text).error();
    mark.text = std::move(*text);
    for (auto [name, field] : {std::pair<std::string_view, float*>{"fontSize", &mark.font_size},
                               {"opacity", &mark.opacity},
                               {"angle", &mark.angle}}) {
        // The field still holds its default at this point, so passing it as the fallback keeps the
        // default for an absent member.
        auto v = finite_f32(value, name, *field);
        if (!v) return std::move(v).error();
        *field = *v;
    }
    auto color = finite_color(value, "color", mark.color);
    if (!color) return std::move(color).error();
    mark.color = *color;
    return mark;
}

// ---- what a request draws

enum class Kind { Watermark, Number, Text };
// Also the drawing order: later streams paint over earlier ones, so numbers and texts lie on top
// of the watermark.
constexpr std::array<Kind, 3> kKinds{Kind::Watermark, Kind::Number, Kind::Text};

// These words are stored in the files. If one changed, overlays already written with the old word
// would no longer be recognized and would stay beside the new ones.
std::string_view word_of(Kind kind) {
    switch (kind) {
        case Kind::Watermark:
            return "watermark";
        case Kind::Number:
            return "number";
        case Kind::Text:
            return "text";
    }
    return "";
}

bool blank(std::string_view text) {
    return ::text::trim(text).empty();
}

bool has_kind(const OverlayOptions& o, Kind kind) {
    // A watermark counts by being present, whereas a text line must also have something other than
    // white space.
    if (kind == Kind::Watermark) return o.watermark.has_value();
    const TextKind want = kind == Kind::Number ? TextKind::Number : TextKind::Text;
    return std::any_of(o.texts.begin(), o.texts.end(),
                       [&](const EdgeText& t) { return t.kind == want && !blank(t.text); });
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a replacement that contains the pattern is
    // not expanded again. The pattern must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string num2(float v) {
    return numfmt::fixed(v, 2);
}

// The lines of one text kind on page `index`; empty when none is drawn.
std::string edge_lines(const OverlayOptions& o, TextKind kind, std::uint64_t index, std::uint64_t total,
                       const Frame& frame) {
    // 64 bits: startNumber + total - 1 can pass 2^32.
    const std::uint64_t first = o.start_number;
    // The index counts all pages of the document from 0, not just the chosen ones. With start
    // number 5 and ten pages, the third page shows 7 and {total} shows 14, the last page's number.
    const std::string page = std::to_string(first + index);
    const std::string last = std::to_string(first + total - 1);
    std::string out;
    const float s = o.font_size;
    const float m = o.margin;
    for (const EdgeText& line : o.texts) {
        if (line.kind != kind) continue;
        std::string text = replace_all(line.text, "{page}", page);
        text = replace_all(std::move(text), "{total}", last);
        // Replaced last, so a {page} inside the date text stays as written.
        text = replace_all(std::move(text), "{date}", o.date);
        // Tested again after the replacements: a line holding just {date} becomes blank when no
        // date is given.
        if (blank(text)) continue;
        // Measured on the final text, since the placeholders differ in width from what replaces
        // them.
        const float w = freetext_ap::advance_width(text, s);
        // On a frame 600 wide with a margin of 20, a text 100 wide starts at 20, 250 or 480.
        const float x = line.align == HAlign::Left     ? m
                        : line.align == HAlign::Center ? (frame.width - w) / 2
                                                       : frame.width - m - w;
        // The y value is the baseline. At the top it sits 0.88 of the font size below the margin:
        // height 800, margin 20 and size 10 give 771.2.
        const float y = line.top ? frame.height - m - 0.88f * s : m;
        // Each line has its own BT and ET, so Td counts from the frame's origin and not from the
        // line before. The font name has to be the one overlay_page puts into the resources.
        out += "BT /SWOV " + num2(s) + " Tf 0 0 0 rg " + num2(x) + " " + num2(y) + " Td <" +
               freetext_ap::utf16_hex(text) + "> Tj ET\n";
    }
    return out;
}

std::string watermark_line(const Watermark& mark, const Frame& frame) {
    const float s = mark.font_size;
    const float w = freetext_ap::advance_width(mark.text, s);
    // Degrees to radians.
    const float theta = mark.angle * 0.017453292f;
    const float sin = std::sin(theta);
    const float cos = std::cos(theta);
    // The text's middle, half its width along and 0.35 of the font size up, is rotated by the
    // angle and then placed on the frame's centre. On a 600 by 800 frame with width 200 and size
    // 100, angle 0 starts at (200, 365) and angle 90 at (335, 300).
    const float x = frame.width / 2 - (w * cos / 2 - s * sin * 0.35f);
    const float y = frame.height / 2 - (w * sin / 2 + s * cos * 0.35f);
    using numfmt::fixed;
    using numfmt::shortest;
    // The surrounding q and Q keep the opacity and colour from reaching anything drawn later. The
    // first four numbers before Tm are the rotation, the last two the start point.
    return "q /SWGS gs BT /SWOV " + shortest(s) + " Tf " + shortest(mark.color[0]) + " " +
           shortest(mark.color[1]) + " " + shortest(mark.color[2]) + " rg " + fixed(cos, 4) + " " +
           fixed(sin, 4) + " " + fixed(-sin, 4) + " " + fixed(cos, 4) + " " + num2(x) + " " + num2(y) +
           " Tm <" + freetext_ap::utf16_hex(mark.text) + "> Tj ET Q\n";
}

std::string wrap_kind(Kind kind, const Frame& frame, const std::string& lines) {
    // The marker has to be the first thing in the stream, because marker_word tests the beginning.
    std::string out(kMarker);
    out += word_of(kind);
    // The line end closes the kind word for marker_word; the q opens the pair that confines the
    // matrix to this stream.
    out += "\nq";
    for (float v : frame.matrix) out += " " + numfmt::shortest(v);
    out += " cm\n" + lines + "Q\n";
    return out;
}

// ---- earlier overlays

std::string buffer_text(Buffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.getBuffer()), buffer.getSize());
}

// The stream's content for inspection, or none when the element is kept
// without looking (not a stream, or too large to decode).
std::optional<std::string> small_stream_content(QPDFObjectHandle element) {
    try {
        if (!element.isIndirect() || !element.isStream()) return std::nullopt;
        // The declared length is tested first so that a large stream is not even read.
        QPDFObjectHandle length = element.getDict().getKey("/Length");
        if (length.isInteger() && length.getIntValue() > static_cast<long long>(kMaxExamined))
            return std::nullopt;
        std::string raw = buffer_text(*element.getRawStreamData());
        // The declared length may be absent or wrong, so the real size is tested too.
        if (raw.size() > kMaxExamined) return std::nullopt;
        try {
            return buffer_text(*element.getStreamData(qpdf_dl_generalized));
        } catch (const std::exception&) {
            // Data that cannot be decoded is examined as stored.
            return raw;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string lossy(std::string_view bytes) {
    return ::text::encode_utf8(::text::decode_utf8(bytes));
}

// The kind word of a marked overlay, or none.
std::optional<std::string> marker_word(std::string_view content) {
    const std::string head = lossy(content.substr(0, kMarkerWindow));
    if (!head.starts_with(kMarker)) return std::nullopt;
    std::string word;
    // Ends at the first white space, so a stream made by wrap_kind for page numbers gives
    // "number".
    for (char32_t c : ::text::decode_utf8(std::string_view(head).substr(kMarker.size()))) {
        if (::text::is_white_space(c)) break;
        ::text::append_utf8(word, c);
    }
    return word;
}

// Page numbers written before streams were marked.
bool old_number_overlay(std::string_view content) {
    const std::string text = lossy(content);
    if (!text.starts_with("Q\nq ")) return false;
    if (text.find("/SWOV ") == std::string::npos || text.find("/SWGS gs") == std::string::npos) return false;
    // Exactly one BT is required; a stream with a second one is taken for other content and kept.
    const std::size_t first = text.find("BT ");
    return first != std::string::npos && text.find("BT ", first + 1) == std::string::npos;
}

// White space around the operator is ignored: "q" with a line end matches, while a q followed by
// more operators does not.
bool lone_q(std::string_view content) {
    const std::size_t begin = content.find_first_not_of("\t\n\f\r ");
    if (begin == std::string_view::npos) return false;
    const std::size_t end = content.find_last_not_of("\t\n\f\r ");
    return content.substr(begin, end - begin + 1) == "q";
}

std::vector<QPDFObjectHandle> without_overlays(std::vector<QPDFObjectHandle> list,
                                               const std::vector<Kind>& kinds) {
    const bool numbers = std::find(kinds.begin(), kinds.end(), Kind::Number) != kinds.end();
    std::vector<QPDFObjectHandle> kept;
    int old_drops = 0;
    for (QPDFObjectHandle& element : list) {
        const auto content = small_stream_content(element);
        if (!content) {
            // What could not be examined is kept, so page content is not lost by mistake.
            kept.push_back(element);
            continue;
        }
        if (const auto word = marker_word(*content)) {
            // A marked overlay of a kind not requested stays, so adding a watermark leaves
            // existing page numbers in place.
            const bool replaced =
                std::any_of(kinds.begin(), kinds.end(), [&](Kind k) { return word_of(k) == *word; });
            if (!replaced) kept.push_back(element);
            continue;
        }
        if (numbers && old_number_overlay(*content)) {
            // Such a stream begins with the Q that closes an earlier lone q. Dropping it leaves
            // that q without a partner, so the drops are counted and as many are removed below.
            ++old_drops;
            continue;
        }
        kept.push_back(element);
    }
    // Each older overlay came with its own opening stream.
    for (; old_drops > 0; --old_drops) {
        auto q = std::find_if(kept.begin(), kept.end(), [](const QPDFObjectHandle& element) {
            const auto content = small_stream_content(element);
            return content && lone_q(*content);
        });
        // Stops when no opening stream is left to remove.
        if (q == kept.end()) break;
        kept.erase(q);
    }
    return kept;
}

// Ids of objects added once per document and referenced from every page that gets an overlay.
struct Shared {
    QPDFObjGen font;
    QPDFObjGen state;
    QPDFObjGen open;
    QPDFObjGen close;
};

Shared add_shared(inc::Doc& doc, const OverlayOptions& o) {
    Shared shared;
    shared.font = doc.add(freetext_ap::font_for({}));
    // Without a watermark the state is still added, fully opaque, because overlay_page names it in
    // the resources of each page it handles.
    const float opacity = o.watermark ? std::clamp(o.watermark->opacity, 0.02f, 1.0f) : 1.0f;
    QPDFObjectHandle state = QPDFObjectHandle::newDictionary();
    state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    // The lower-case key sets the opacity for filling, the upper-case one for stroking.
    state.replaceKey("/ca", QPDFObjectHandle::newReal(numfmt::shortest(opacity)));
    state.replaceKey("/CA", QPDFObjectHandle::newReal(numfmt::shortest(opacity)));
    shared.state = doc.add(state);
    shared.open = doc.add_stream("q\n", QPDFObjectHandle::newDictionary());
    shared.close = doc.add_stream("Q\n", QPDFObjectHandle::newDictionary());
    return shared;
}

Result<void> overlay_page(inc::Doc& doc, const inc::Page& page, std::uint64_t index, std::uint64_t total,
                          const OverlayOptions& o, const std::vector<Kind>& kinds, const Shared& shared) {
    const ocr::text_layer::PageBox box = ocr::text_layer::page_box(doc, page.dict);
    // The drawing code works in the page as it looks after rotation; the frame's matrix takes
    // those coordinates back to the page's own.
    const Frame frame = page_frame(page_rotation(doc, page.dict), box.x, box.y, box.width, box.height);

    std::vector<QPDFObjGen> streams;
    for (Kind kind : kinds) {
        std::string lines = kind == Kind::Watermark ? watermark_line(*o.watermark, frame)
                            : kind == Kind::Number  ? edge_lines(o, TextKind::Number, index, total, frame)
                                                    : edge_lines(o, TextKind::Text, index, total, frame);
        // The kind stays in `kinds`, so an earlier overlay of it is removed below even though
        // nothing new is drawn.
        if (lines.empty()) continue;
        streams.push_back(doc.add_stream(wrap_kind(kind, frame, lines), QPDFObjectHandle::newDictionary()));
    }

    QPDFObjectHandle resources =
        ocr::text_layer::resolved_resources(doc, page.dict).value_or(QPDFObjectHandle::newDictionary());
    // sub_dict returns a copy, so a font dictionary shared with other pages is not changed; the
    // copy then has to be stored back under its key.
    QPDFObjectHandle fonts = sub_dict(doc, resources, "/Font");
    fonts.replaceKey("/SWOV", doc.get(shared.font));
    resources.replaceKey("/Font", fonts);
    QPDFObjectHandle states = sub_dict(doc, resources, "/ExtGState");
    states.replaceKey("/SWGS", doc.get(shared.state));
    resources.replaceKey("/ExtGState", states);

    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    // The old content stands between q and Q so that its changes to the matrix, colour or clipping
    // end there. The overlays come after the Q and start from the state the page began with.
    contents.appendItem(doc.get(shared.open));
    for (const QPDFObjectHandle& item : without_overlays(ocr::text_layer::contents_list(page.dict), kinds))
        contents.appendItem(item);
    contents.appendItem(doc.get(shared.close));
    for (const QPDFObjGen& stream : streams) contents.appendItem(doc.get(stream));

    return ocr::text_layer::set_page_content(doc, page, contents, resources);
}

}  // namespace

Result<float> finite_f32(const json::Json& object, std::string_view name, std::optional<float> fallback) {
    const json::Json* member = json::find_member(object, name);
    if (!member) {
        if (fallback) return *fallback;
        return json::f32(object, name);
    }
    auto v = json::as_f32(*member, name);
    if (!v) return v;
    // Only a number past the float range gets here; it would be written
    // into the content as "inf".
    if (!std::isfinite(*v)) return json::member_error(name, "expected a finite number");
    return v;
}

Result<std::array<float, 3>> finite_color(const json::Json& object, std::string_view name,
                                          std::array<float, 3> fallback) {
    // The fallback is for an absent member; one that is present but malformed is an error.
    const json::Json* member = json::find_member(object, name);
    if (!member) return fallback;
    if (!member->is_array() || member->size() != 3) return json::member_error(name, "expected three numbers");
    std::array<float, 3> color{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = json::as_f32((*member)[i], name);
        if (!v) return std::move(v).error();
        if (!std::isfinite(*v)) return json::member_error(name, "expected a finite number");
        color[i] = *v;
    }
    return color;
}

Result<OverlayOptions> read_overlay_options(const json::Json& value) {
    if (auto ok = json::expect_object(value); !ok) return std::move(ok).error();
    OverlayOptions o;
    if (const json::Json* texts = json::find_member(value, "texts")) {
        if (!texts->is_array()) return json::member_error("texts", "expected a list");
        for (const json::Json& item : *texts) {
            auto line = read_edge_text(item);
            if (!line) return std::move(line).error();
            o.texts.push_back(std::move(*line));
        }
    }
    if (const json::Json* mark = json::find_member(value, "watermark")) {
        auto read = read_watermark(*mark);
        if (!read) return std::move(read).error();
        o.watermark = std::move(*read);
    }
    for (auto [name, field] :
         {std::pair<std::string_view, float*>{"fontSize", &o.font_size}, {"margin", &o.margin}}) {
        auto v = finite_f32(value, name, *field);
        if (!v) return std::move(v).error();
        *field = *v;
    }
    auto start = json::optional_u32(value, "startNumber");
    if (!start) return std::move(start).error();
    // Numbering starts at 1 unless the request says otherwise.
    o.start_number = start->value_or(1);
    if (const json::Json* pages = json::find_member(value, "pages")) {
        if (!pages->is_array()) return json::member_error("pages", "expected a list");
        std::vector<std::uint32_t> list;
        for (const json::Json& item : *pages) {
            auto index = json::as_u32(item, "pages");
            if (!index) return std::move(index).error();
            list.push_back(*index);
        }
        // Set only when the member is present: no list means all pages, while an empty list means
        // none.
        o.pages = std::move(list);
    }
    auto date = json::optional_text(value, "date");
    if (!date) return std::move(date).error();
    // Without a date, {date} is replaced by nothing.
    o.date = date->value_or("");
    return o;
}

// Gives the matrix that takes upright coordinates, origin at the lower left as the page is seen,
// to the page's own, along with the size as seen.
Frame page_frame(int rotation, float x0, float y0, float w, float h) {
    int r = rotation % 360;
    // The remainder keeps the sign, so -90 becomes 270.
    if (r < 0) r += 360;
    switch (r) {
        case 90:
            // The seen origin falls on the box's lower right corner, and going right on the seen
            // page means going up in the box. Width and height trade places, as they do at 270.
            return {{0, 1, -1, 0, x0 + w, y0}, h, w};
        case 180:
            return {{-1, 0, 0, -1, x0 + w, y0 + h}, w, h};
        case 270:
            return {{0, -1, 1, 0, x0, y0 + h}, h, w};
        // Angles that are not a multiple of 90 are drawn as if the page were not rotated.
        default:
            return {{1, 0, 0, 1, x0, y0}, w, h};
    }
}

int page_rotation(inc::Doc& doc, QPDFObjectHandle page) {
    try {
        // The chain starts with the page itself, so its own /Rotate goes before an inherited one.
        auto chain = doc.lineage(page);
        if (!chain) return 0;
        for (QPDFObjectHandle node : *chain) {
            QPDFObjectHandle rotate = doc.deref(node.getKey("/Rotate"));
            // An absent or non-integer value passes the search on to the parent.
            if (!rotate.isInteger()) continue;
            int r = static_cast<std::int32_t>(rotate.getIntValue()) % 360;
            return r < 0 ? r + 360 : r;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

QPDFObjectHandle sub_dict(inc::Doc& doc, QPDFObjectHandle dict, std::string_view key) {
    try {
        QPDFObjectHandle value = doc.deref(dict.getKey(std::string(key)));
        if (value.isDictionary()) return value.shallowCopy();
    } catch (const std::exception&) {
    }
    // A missing entry, one that is not a dictionary and one that cannot be read all give a fresh
    // dictionary to fill.
    return QPDFObjectHandle::newDictionary();
}

Result<std::string> apply_overlay(std::string bytes, const OverlayOptions& o) {
    // Tested before parsing, so an empty request is rejected without opening the file.
    const bool any_line =
        std::any_of(o.texts.begin(), o.texts.end(), [](const EdgeText& t) { return !blank(t.text); });
    if (!any_line && !o.watermark)
        return AppError::general("追加する文字がありません").with_message("native.pdf.emptyOverlay");

    // Taken before the bytes are moved into open on the next line.
    const std::size_t reserve = bytes.size() + kReserveExtra;
    inc::Opened opened = inc::open(std::move(bytes));
    if (auto* e = std::get_if<inc::ParseError>(&opened)) return freetext_ap::parse_failure(e->text);
    if (std::holds_alternative<inc::Encrypted>(opened))
        return AppError::pdf("暗号化されたPDFには追加できません").with_message("native.pdf.encryptedOverlay");
    inc::Doc& doc = std::get<inc::Doc>(opened);

    try {
        auto tree = doc.pages();
        if (!tree) return AppError::pdf(tree.error().text);
        const Shared shared = add_shared(doc, o);
        std::vector<Kind> kinds;
        for (Kind kind : kKinds)
            if (has_kind(o, kind)) kinds.push_back(kind);
        std::vector<std::uint32_t> chosen = o.pages.value_or(std::vector<std::uint32_t>{});
        // binary_search needs sorted input. The loop below runs over the pages, so an index named
        // twice draws once and one past the end has no effect.
        std::sort(chosen.begin(), chosen.end());
        // Counts all pages, so a page keeps its number whichever pages are chosen.
        const std::uint64_t total = tree->size();
        for (std::uint64_t i = 0; i < total; ++i) {
            if (o.pages && !std::binary_search(chosen.begin(), chosen.end(), i)) continue;
            if (auto done = overlay_page(doc, (*tree)[i], i, total, o, kinds, shared); !done)
                return std::move(done).error();
        }
    } catch (const std::exception& e) {
        return AppError::pdf(e.what());
    }
    auto written = doc.write(reserve);
    if (!written) return freetext_ap::from_write_error(written.error());
    return std::move(*written);
}

}  // namespace pdf::overlay
