/*
 * Draws a new normal appearance for FreeText annotations and returns the change as an incremental
 * update. The pass first collects a Target for each annotation that qualifies, and only then adds
 * fonts and form streams to the Doc and edits the annotations. Wrapping and widths come from
 * text.h, font dictionaries from fonts.h, and walk.h finds the annotations and later reopens them
 * for editing. While collecting, an exception costs one annotation; while editing, it ends the
 * pass with an error.
 */
#include "pdf/freetext_ap/rebuild.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf/freetext_ap/annot.h"
#include "pdf/freetext_ap/fonts.h"
#include "pdf/freetext_ap/text.h"
#include "pdf/freetext_ap/walk.h"
#include "pdf/numfmt.h"
#include "text/unicode.h"

namespace pdf::freetext_ap {

namespace inc = pdf::incremental;

namespace {

constexpr std::size_t kReserveExtra = 4096;
// Both factors are multiples of the font size. At size 10, baselines lie 11.8 apart and the first
// one 9.7 below the inner top edge.
constexpr float kLineHeight = 1.18f;
constexpr float kAscent = 0.97f;

// What drawing one annotation needs, gathered before any edit. It keeps the location and not the
// dictionary handle, because the annotation has to be fetched again through annot_for_update
// before it may be changed.
struct Target {
    std::string text;
    AnnotLocation location;
    float w = 0, h = 0;
    DefaultAppearance da;
    std::optional<std::array<float, 3>> background;
    int halign = 0;  // 0 left, 1 centre, 2 right
    int valign = 0;  // 0 top, 1 middle, 2 bottom
    float border = 0;
    FontKind font;
};

std::string num(float v) {
    return numfmt::shortest(v);
}
std::string num2(float v) {
    return numfmt::fixed(static_cast<double>(v), 2);
}

// A real in an object: qpdf writes the text as given, so it must not read
// back as an integer.
QPDFObjectHandle real(float v) {
    std::string t = numfmt::shortest(v);
    // Text without a point, such as "200", becomes "200.0".
    if (t.find('.') == std::string::npos) t += ".0";
    return QPDFObjectHandle::newReal(t);
}

// The key's value when it is held in the dictionary itself, not referred to.
QPDFObjectHandle direct_key(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle v = dict.getKey(key);
    // A referenced value counts as missing. For /Contents and /Rect that makes target_of pass the
    // annotation over; for /DA, /Q and the vertical alignment it means the default.
    return v.isIndirect() ? QPDFObjectHandle::newNull() : v;
}

std::optional<int> direct_int(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle v = direct_key(dict, key);
    if (!v.isInteger()) return std::nullopt;
    const long long i = v.getIntValue();
    // Checked before the narrowing cast, which could turn 4294967297 into 1, a valid alignment.
    // The -1 fails the callers' 0 to 2 test, so they fall back to 0.
    if (i < -1000 || i > 1000) return -1;
    return static_cast<int>(i);
}

bool needs_wide_glyphs(std::string_view utf8) {
    // "é" (U+00E9) stays below the limit, while "あ" (U+3042) and also the euro sign (U+20AC) reach
    // it.
    for (char32_t c : text::decode_utf8(utf8))
        if (c >= 0x100) return true;
    return false;
}

// A numeric /W in /BS wins over the third item of /Border. With neither, the width is 0 and no
// border is drawn.
float border_width(inc::Doc& doc, QPDFObjectHandle annot) {
    std::optional<double> w;
    QPDFObjectHandle bs = deref(doc, annot.getKey("/BS"));
    if (bs.isDictionary()) w = number(bs.getKey("/W"));
    if (!w) {
        QPDFObjectHandle border = deref(doc, annot.getKey("/Border"));
        if (border.isArray() && border.getArrayNItems() >= 3) w = number(border.getArrayItem(2));
    }
    const float v = static_cast<float>(w.value_or(0));
    // content_of relies on a width that is a number and not negative, since it insets the text and
    // the border by it.
    return std::isnan(v) || v < 0 ? 0 : v;
}

// Collects one annotation, or none when it is not ours to rewrite.
std::optional<Target> target_of(inc::Doc& doc, const FoundAnnot& found) {
    QPDFObjectHandle a = found.dict;
    if (!a.getKey("/Subtype").isNameAndEquals("/FreeText")) return std::nullopt;
    QPDFObjectHandle contents = direct_key(a, "/Contents");
    if (!contents.isString()) return std::nullopt;
    // Speech bubbles belong to the shape pass.
    if (a.hasKey("/CL") || a.getKey("/IT").isNameAndEquals("/FreeTextCallout")) return std::nullopt;

    Target t;
    t.text = decode_text_string(contents.getStringValue());
    t.border = border_width(doc, a);
    QPDFObjectHandle c = deref(doc, a.getKey("/C"));
    // Wide glyphs qualify a text by themselves. Any other text must pass the maker check and also
    // have a named font, a border or a three-item /C.
    if (!needs_wide_glyphs(t.text)) {
        const bool c3 = c.isArray() && c.getArrayNItems() == 3;
        if (!made_by_sorrelwick(a) || !(named_font(a) || t.border > 0 || c3)) return std::nullopt;
    }
    // Besides sparing other CID-keyed appearances, this keeps a second run from redrawing what the
    // first one made, as font_for yields Type0 fonts too.
    if (has_cid_font_appearance(doc, a)) return std::nullopt;

    QPDFObjectHandle rect = direct_key(a, "/Rect");
    if (!rect.isArray()) return std::nullopt;
    std::vector<double> r;
    for (const QPDFObjectHandle& item : rect.aitems())
        if (auto v = number(item)) r.push_back(*v);
    // Items that are not numbers were dropped above, so exactly four numbers must remain.
    if (r.size() != 4) return std::nullopt;
    // The corners may come in either order: [300 700 100 650] gives 200 by 50.
    t.w = static_cast<float>(std::fabs(r[2] - r[0]));
    t.h = static_cast<float>(std::fabs(r[3] - r[1]));

    QPDFObjectHandle da = direct_key(a, "/DA");
    t.da = parse_da(da.isString() ? da.getStringValue() : std::string());
    if (c.isArray()) {
        std::vector<float> rgb;
        for (const QPDFObjectHandle& item : c.aitems())
            if (auto v = number(item)) rgb.push_back(static_cast<float>(*v));
        // Only three numbers make a background; a /C of another length leaves the box unfilled.
        if (rgb.size() == 3) t.background = std::array<float, 3>{rgb[0], rgb[1], rgb[2]};
    }
    const int q = direct_int(a, "/Q").value_or(0);
    t.halign = q >= 0 && q <= 2 ? q : 0;
    const int v = direct_int(a, "/EPDF:VerticalAlignment").value_or(0);
    t.valign = v >= 0 && v <= 2 ? v : 0;
    t.font = FontKind::from_da_name(t.da.font);
    // Only the index changes. The mincho and bold flags from /DA stay part of the key, so the same
    // named font with other flags gets its own font object.
    if (auto n = named_font(a)) t.font.named = *n;
    t.location = found.location;
    return t;
}

// Coordinates are the form's own, with the origin at the bottom left of a w by h box. Background,
// border and text are painted in that order, because later painting covers earlier.
std::string content_of(const Target& t, std::string_view resource) {
    const float w = t.w, h = t.h, b = t.border, s = t.da.size;
    const auto& tc = t.da.color;
    // Text stays b + 2 away from both sides: w 100 and b 1 leave 94. The lower bound s gives a
    // very narrow box room for one full-width character per line.
    const std::vector<std::string> lines = wrap_lines(t.text, std::max(w - 2 * (b + 2), s), s);
    const auto n = static_cast<float>(lines.size());
    std::string out;
    if (t.background) {
        const auto& bg = *t.background;
        out +=
            num(bg[0]) + " " + num(bg[1]) + " " + num(bg[2]) + " rg 0 0 " + num(w) + " " + num(h) + " re f\n";
    }
    if (b > 0) {
        // A stroke lies half on each side of its path, so the rectangle is inset by b / 2. With b
        // 2, a 100 by 50 box gets "1.00 1.00 98.00 48.00 re" and the line stays inside.
        out += num(tc[0]) + " " + num(tc[1]) + " " + num(tc[2]) + " RG " + num(b) + " w " + num2(b / 2) +
               " " + num2(b / 2) + " " + num2(std::max(w - b, 0.0f)) + " " + num2(std::max(h - b, 0.0f)) +
               " re S\n";
    }
    out += "q 0 0 " + num(w) + " " + num(h) + " re W n\n";
    out += "BT /" + std::string(resource) + " " + num(s) + " Tf " + num(tc[0]) + " " + num(tc[1]) + " " +
           num(tc[2]) + " rg\n";
    // The height the lines leave over. For h 100, b 1, size 10 and three lines it is 100 - 4 -
    // 35.4 = 60.6, so middle moves the text down 30.3 and bottom 60.6. Text too tall for the box
    // gives 0: it starts at the top and the clip cuts its end.
    const float free = std::max(h - 2 * (b + 1) - kLineHeight * s * n, 0.0f);
    const float offset = t.valign == 2 ? free : t.valign == 1 ? free / 2 : 0;
    // y grows upwards, so the first baseline is measured down from h: 88.3 in the same example
    // when aligned to the top.
    float y = h - b - 1 - kAscent * s - offset;
    for (const std::string& line : lines) {
        const float lw = advance_width(line, s);
        const float x = t.halign == 1 ? (w - lw) / 2 : t.halign == 2 ? w - (b + 2) - lw : b + 2;
        // Tm sets an absolute position, so no line depends on where the one before it ended.
        out += "1 0 0 1 " + num2(x) + " " + num2(y) + " Tm <" + utf16_hex(line) + "> Tj\n";
        y -= kLineHeight * s;
    }
    out += "ET Q\n";
    return out;
}

}  // namespace

AppError parse_failure(const std::string& description) {
    return AppError::pdf("PDFの解析に失敗しました: " + description);
}

AppError write_failure(const std::string& description) {
    return AppError::pdf("PDFの書き出しに失敗しました: " + description);
}

AppError from_write_error(const inc::ParseError& error) {
    // The message's opening words alone tell the two cases apart, so this literal must stay in
    // step with the text the incremental layer reports.
    if (error.text.starts_with("damaged cross-reference data")) return parse_failure(error.text);
    return write_failure(error.text);
}

// Follows /AP, /N, /Resources and /Font, and answers false at the first link of the wrong type. An
// /N that is a dictionary of states and an exception on the way also give false, so such an
// appearance may be replaced.
bool has_cid_font_appearance(inc::Doc& doc, QPDFObjectHandle annot) {
    try {
        QPDFObjectHandle ap = deref(doc, annot.getKey("/AP"));
        if (!ap.isDictionary()) return false;
        QPDFObjectHandle n = deref(doc, ap.getKey("/N"));
        if (!n.isStream()) return false;
        QPDFObjectHandle resources = deref(doc, n.getDict().getKey("/Resources"));
        if (!resources.isDictionary()) return false;
        QPDFObjectHandle fonts = deref(doc, resources.getKey("/Font"));
        if (!fonts.isDictionary()) return false;
        for (const auto& [name, value] : fonts.ditems()) {
            QPDFObjectHandle font = deref(doc, value);
            if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type0")) return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

Result<std::optional<std::uint32_t>> apply_freetext_pass(inc::Doc& doc) {
    auto found = annotations(doc);
    if (!found) return parse_failure(found.error().text);
    std::vector<Target> targets;
    for (const FoundAnnot& f : *found) {
        try {
            if (auto t = target_of(doc, f)) targets.push_back(std::move(*t));
        } catch (const std::exception&) {
            // A malformed annotation is skipped on its own.
        }
    }
    // Leaves before anything is added to the Doc, so the caller has nothing to write.
    if (targets.empty()) return std::optional<std::uint32_t>{};

    // Each distinct FontKind is added once, when first needed, and every form using it refers to
    // that one object.
    std::unordered_map<FontKind, QPDFObjGen> fonts;
    std::uint32_t count = 0;
    try {
        for (const Target& t : targets) {
            auto cached = fonts.find(t.font);
            if (cached == fonts.end()) cached = fonts.emplace(t.font, doc.add(font_for(t.font))).first;
            const std::string_view resource = resource_name(t.font);

            QPDFObjectHandle font_dict = QPDFObjectHandle::newDictionary();
            font_dict.replaceKey("/" + std::string(resource), doc.get(cached->second));
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", font_dict);
            // The box has the size of /Rect, so a reader places the form on the annotation without
            // scaling it.
            QPDFObjectHandle bbox = QPDFObjectHandle::newArray();
            bbox.appendItem(QPDFObjectHandle::newInteger(0));
            bbox.appendItem(QPDFObjectHandle::newInteger(0));
            bbox.appendItem(real(t.w));
            bbox.appendItem(real(t.h));
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            dict.replaceKey("/BBox", bbox);
            dict.replaceKey("/Resources", resources);
            const QPDFObjGen form = doc.add_stream(content_of(t, resource), dict);

            auto annot = annot_for_update(doc, t.location);
            if (!annot) return AppError::pdf(annot.error().text);
            // An annotation no longer found at its place is not counted, and the pass goes on with
            // the next.
            if (!*annot) continue;
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", doc.get(form));
            (*annot)->replaceKey("/AP", ap);
            ++count;
        }
    } catch (const std::exception& e) {
        return AppError::pdf(e.what());
    }
    return std::optional<std::uint32_t>{count};
}

Result<std::optional<Rebuilt>> fix_freetext_appearances(std::string bytes) {
    inc::Opened opened = inc::open(std::move(bytes));
    if (std::holds_alternative<inc::Encrypted>(opened)) return std::optional<Rebuilt>{};
    if (auto* e = std::get_if<inc::ParseError>(&opened)) return parse_failure(e->text);
    inc::Doc& doc = std::get<inc::Doc>(opened);
    auto applied = apply_freetext_pass(doc);
    if (!applied) return std::move(applied).error();
    if (!*applied) return std::optional<Rebuilt>{};
    auto written = doc.write_update(kReserveExtra);
    if (!written) return from_write_error(written.error());
    return std::optional<Rebuilt>{Rebuilt{std::move(*written), **applied}};
}

}  // namespace pdf::freetext_ap
