/*
 * Finds annotations whose custom data asks for a scaled arrow, a measurement or a speech bubble,
 * and gives them a newly drawn appearance through an incremental update. target_from reads an
 * annotation into a Target or declines it, and apply_shape_pass calls build for each target,
 * stores the result as a form and points the annotation at it. fix_shape_appearances runs this
 * pass alone on a file. rebuild_appearances runs a FreeText pass first on the same opened document
 * and then the shape pass, so the order matters: the second sees the changes of the first.
 * Finished forms carry /SWAP, which makes a later run leave them alone.
 */
#include "pdf/shape_ap/pass.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <variant>

#include "log/log.h"
#include "pdf/freetext_ap/annot.h"
#include "pdf/freetext_ap/rebuild.h"
#include "pdf/freetext_ap/text.h"
#include "pdf/freetext_ap/walk.h"
#include "pdf/numfmt.h"

namespace pdf::shape_ap {

namespace inc = pdf::incremental;
namespace ft = pdf::freetext_ap;
using nlohmann::json;

namespace {

constexpr const char* kTarget = "sorrelwick::pdf::shape_ap";
constexpr std::size_t kReserveExtra = 4096;
// The stroke of a measurement whose /C gives no usable colour.
constexpr Rgb kMeasureBlue{0.08f, 0.4f, 0.75f};
// Below this the head scale is the engine's own and its appearance is right.
constexpr double kScaleTolerance = 0.000001;

// A value stored by reference counts as missing here; it is not followed.
QPDFObjectHandle direct_key(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle v = dict.getKey(key);
    return v.isIndirect() ? QPDFObjectHandle::newNull() : v;
}

std::optional<long long> direct_int(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle v = direct_key(dict, key);
    if (!v.isInteger()) return std::nullopt;
    return v.getIntValue();
}

// Pairs of numbers as points of the drawing frame (y negated).
std::vector<P> points_from(const std::vector<double>& v) {
    // A trailing number without a partner is dropped: 10 20 30 40 50 gives (10, -20) and (30,
    // -40).
    std::vector<P> pts;
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) pts.push_back({v[i], -v[i + 1]});
    return pts;
}

std::optional<double> json_number(const json& obj, const char* member) {
    auto it = obj.find(member);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Looks for the mark this pass puts in its own forms, following references to /AP and /N on the
// way. Without it each run would redraw and grow the file again.
bool has_marker(inc::Doc& doc, QPDFObjectHandle annot) {
    QPDFObjectHandle ap = ft::deref(doc, annot.getKey("/AP"));
    if (!ap.isDictionary()) return false;
    QPDFObjectHandle n = ft::deref(doc, ap.getKey("/N"));
    return n.isStream() && n.getDict().hasKey("/SWAP");
}

// A real in an object, written so that it reads back as a real.
QPDFObjectHandle real(double v) {
    // The formatter drops the point of whole numbers, so 2 comes back as "2" and is extended to
    // "2.0".
    std::string t = fmt(v);
    if (t.find('.') == std::string::npos) t += ".0";
    return QPDFObjectHandle::newReal(t);
}
QPDFObjectHandle real(float v) {
    // Opacities take this overload, so they are not rounded to the three decimals used for
    // coordinates.
    std::string t = numfmt::shortest(v);
    if (t.find('.') == std::string::npos) t += ".0";
    return QPDFObjectHandle::newReal(t);
}

QPDFObjectHandle reals(const std::array<double, 4>& v) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (double x : v) a.appendItem(real(x));
    return a;
}

std::uint32_t bump(std::uint32_t n) {
    // Stays at the largest value instead of wrapping round to zero.
    return n == UINT32_MAX ? n : n + 1;
}

}  // namespace

// An empty result means the annotation is left as it is. Measurement data is tried first and
// applies to all four accepted subtypes; after that lines and polygons are read as arrows and free
// texts as bubbles.
std::optional<Target> target_from(inc::Doc& doc, QPDFObjectHandle a, const Location& location) {
    QPDFObjectHandle subtype = a.getKey("/Subtype");
    const bool free_text = subtype.isNameAndEquals("/FreeText");
    const bool line = subtype.isNameAndEquals("/Line");
    if (!free_text && !line && !subtype.isNameAndEquals("/PolyLine") && !subtype.isNameAndEquals("/Polygon"))
        return std::nullopt;
    if (has_marker(doc, a)) return std::nullopt;

    const std::optional<json> custom = ft::sw_custom(a);
    Target t;
    t.location = location;
    if (auto ca = ft::number(a.getKey("/CA"))) t.opacity = static_cast<float>(*ca);

    // Kept optional because the kinds treat it differently: measurements and arrows accept a
    // stored width of 0, while a bubble replaces it with 1.
    std::optional<double> width_found;
    QPDFObjectHandle bs = ft::deref(doc, a.getKey("/BS"));
    if (bs.isDictionary()) {
        width_found = ft::number(bs.getKey("/W"));
        if (bs.getKey("/S").isNameAndEquals("/D")) {
            std::vector<double> pattern = nums(bs.getKey("/D"));
            // A dashed style with no usable pattern gets dashes and gaps of 3. Of the three kinds
            // only arrows draw the dash.
            t.dash = pattern.empty() ? std::vector<double>{3} : std::move(pattern);
        }
    }
    auto points = [&]() { return nums(a.getKey(line ? "/L" : "/Vertices")); };

    // Points into custom, which therefore has to stay alive and unchanged while measure is in use.
    const json* measure = nullptr;
    if (custom && custom->is_object()) {
        auto it = custom->find("swMeasure");
        if (it != custom->end()) measure = &*it;
    }
    if (measure) {
        // Once the measurement member exists, malformed data ends the attempt; the annotation is
        // not tried as an arrow or a bubble instead.
        if (!measure->is_object()) return std::nullopt;
        auto kind_it = measure->find("kind");
        if (kind_it == measure->end() || !kind_it->is_string()) return std::nullopt;
        const auto kind = measure_kind_from(kind_it->get_ref<const std::string&>());
        if (!kind) return std::nullopt;
        const std::vector<double> v = points();
        // Four numbers make two points, the least that gives a line. It also ensures that the
        // label code below has a first point.
        if (v.size() < 4) return std::nullopt;
        Measure m;
        m.kind = *kind;
        m.points = points_from(v);
        const double fs = json_number(*measure, "fs").value_or(0);
        // A missing, zero or negative size becomes 10.
        m.font_size = fs > 0 ? fs : 10;
        auto text_it = measure->find("text");
        if (text_it != measure->end() && text_it->is_string()) m.text = text_it->get<std::string>();
        // The label offset is relative to the first point in the frame with y downwards. With a
        // first point at page (100, 200), lx 10 and ly -15 give page (110, 215).
        m.label = {m.points[0].x + json_number(*measure, "lx").value_or(0),
                   m.points[0].y + json_number(*measure, "ly").value_or(0)};
        m.rotation = json_number(*measure, "rot").value_or(0);
        m.width = json_number(*measure, "w").value_or(0);
        m.height = json_number(*measure, "h").value_or(0);
        t.stroke = color3(a.getKey("/C")).value_or(kMeasureBlue);
        t.fill = color3(a.getKey("/IC"));
        t.width = width_found.value_or(1);
        t.kind = std::move(m);
        return t;
    }

    if (!free_text) {
        QPDFObjectHandle le = ft::deref(doc, a.getKey("/LE"));
        if (!le.isArray() || !custom) return std::nullopt;
        // Entries that are not names are skipped and hold no place. The leading slash is removed
        // because from_name compares bare names.
        std::vector<Ending> endings;
        for (QPDFObjectHandle item : le.aitems())
            if (item.isName()) endings.push_back(Ending::from_name(item.getName().substr(1)));
        Arrow arrow;
        if (endings.size() > 0) arrow.start = endings[0];
        if (endings.size() > 1) arrow.end = endings[1];
        // With no ending to draw, the existing appearance stays.
        if (arrow.start == Ending::None && arrow.end == Ending::None) return std::nullopt;
        arrow.scale = ft::arrow_scale(custom);
        // An unscaled head on a solid line is left alone; a dash or another scale is reason enough
        // to redraw.
        if (std::fabs(arrow.scale - 1) < kScaleTolerance && !t.dash) return std::nullopt;
        const std::vector<double> v = points();
        if (v.size() < 4) return std::nullopt;
        arrow.points = points_from(v);
        t.stroke = color3(a.getKey("/C")).value_or(Rgb{0, 0, 0});
        t.fill = color3(a.getKey("/IC"));
        t.width = width_found.value_or(1);
        t.kind = std::move(arrow);
        return t;
    }

    if (!custom || !custom->is_object()) return std::nullopt;
    auto shape_it = custom->find("swBubble");
    if (shape_it == custom->end() || !shape_it->is_string()) return std::nullopt;
    const auto shape = bubble_from_key(shape_it->get_ref<const std::string&>());
    if (!shape) return std::nullopt;
    const std::vector<double> r = nums(a.getKey("/Rect"));
    if (r.size() != 4) return std::nullopt;
    std::vector<double> rd = nums(a.getKey("/RD"));
    if (rd.size() != 4) rd = {0, 0, 0, 0};
    // Taking the smaller and larger values copes with rectangles whose corners are swapped. /Rect
    // [10 20 210 120] with /RD [5 5 5 30] gives a body from (15, 25) to (205, 90).
    const double left = std::min(r[0], r[2]) + rd[0], bottom = std::min(r[1], r[3]) + rd[1];
    const double right = std::max(r[0], r[2]) - rd[2], top = std::max(r[1], r[3]) - rd[3];
    Callout b;
    b.shape = *shape;
    // A floor of 1 on both sizes keeps the divisions by the half width and half height in the
    // drawing code away from zero.
    b.width = std::max(right - left, 1.0);
    b.height = std::max(top - bottom, 1.0);
    b.x = left;
    // The top edge becomes y because the frame points downwards. In the example above x is 15, y
    // is -90, and the body is 190 wide and 65 high.
    b.y = -top;
    const std::vector<double> cl = nums(a.getKey("/CL"));
    // The first pair in /CL is the tip. Without one the tip goes below the left edge, 20 units
    // under the body: in the same example at page y 5, under a bottom of 25.
    b.tip = cl.size() >= 2 ? P{cl[0], -cl[1]} : P{left, -top + b.height + 20};
    QPDFObjectHandle da_obj = direct_key(a, "/DA");
    const ft::DefaultAppearance da =
        ft::parse_da(da_obj.isString() ? da_obj.getStringValue() : std::string());
    b.font_size = da.size;
    b.text_colour = color3(a.getKey("/TextColor")).value_or(da.color);
    // A bubble's border takes the default appearance colour and its fill comes from /C, whereas
    // lines and measurements use /C for the stroke and /IC for the fill.
    t.stroke = da.color;
    t.fill = color3(a.getKey("/C"));
    QPDFObjectHandle contents = direct_key(a, "/Contents");
    if (contents.isString()) b.text = ft::decode_text_string(contents.getStringValue());
    // Clamping before the cast keeps huge values from changing when narrowed to int. Out-of-range
    // values end up as -1 or 3, which draw_callout treats as centred.
    b.valign = static_cast<int>(std::clamp(direct_int(a, "/EPDF:VerticalAlignment").value_or(1), -1LL, 3LL));
    b.halign = static_cast<int>(std::clamp(direct_int(a, "/Q").value_or(1), -1LL, 3LL));
    b.font = ft::FontKind::from_da_name(da.font);
    if (auto n = ft::named_font(a)) b.font.named = *n;
    t.width = width_found && *width_found > 0 ? *width_found : 1;
    t.kind = std::move(b);
    return t;
}

Result<std::optional<std::uint32_t>> apply_shape_pass(inc::Doc& doc) {
    auto found = ft::annotations(doc);
    if (!found) return ft::parse_failure(found.error().text);
    // Targets are gathered before anything is changed, so the document stays untouched when none
    // is found. That case returns an empty value, which callers tell apart from a count.
    std::vector<Target> targets;
    for (const ft::FoundAnnot& f : *found) {
        try {
            if (auto t = target_from(doc, f.dict, {f.location.id, f.location.index}))
                targets.push_back(std::move(*t));
        } catch (const std::exception&) {
            // A malformed annotation is skipped on its own.
        }
    }
    if (targets.empty()) return std::optional<std::uint32_t>{};

    // Shared by all targets of the run, so annotations using the same font refer to one font
    // object.
    std::unordered_map<ft::FontKind, QPDFObjGen> fonts;
    std::uint32_t count = 0;
    try {
        for (const Target& t : targets) {
            const Built built = build(t);

            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
            // Must match the test in build that writes /SWGS; a name used in the content without
            // an entry here could not be resolved.
            if (t.opacity < 1) {
                QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
                gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
                gs.replaceKey("/CA", real(t.opacity));
                gs.replaceKey("/ca", real(t.opacity));
                states.replaceKey("/SWGS", gs);
            }
            const auto* m = std::get_if<Measure>(&t.kind);
            if (m && m->kind == MeasureKind::Area) {
                QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
                gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
                // The area wash has 15% of the annotation's own opacity, so 0.5 gives 0.075.
                gs.replaceKey("/ca", real(t.opacity * 0.15f));
                states.replaceKey("/SWFA", gs);
            }
            if (states.getDictAsMap().size() > 0) resources.replaceKey("/ExtGState", states);
            if (built.font) {
                auto cached = fonts.find(*built.font);
                if (cached == fonts.end())
                    cached = fonts.emplace(*built.font, doc.add(ft::font_for(*built.font))).first;
                QPDFObjectHandle font_dict = QPDFObjectHandle::newDictionary();
                font_dict.replaceKey("/" + std::string(ft::resource_name(*built.font)),
                                     doc.get(cached->second));
                resources.replaceKey("/Font", font_dict);
            }
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            // The content is in page coordinates, and the same box goes into /Rect below. With an
            // identity matrix the viewer then maps the form onto the page without moving or
            // scaling it.
            dict.replaceKey("/BBox", reals(built.bbox));
            dict.replaceKey("/Matrix", QPDFObjectHandle::parse("[1 0 0 1 0 0]"));
            dict.replaceKey("/Resources", resources);
            dict.replaceKey("/SWAP", QPDFObjectHandle::newBool(true));
            const QPDFObjGen form = doc.add_stream(built.content, dict);

            auto annot = ft::annot_for_update(doc, {t.location.id, t.location.index});
            if (!annot) return AppError::pdf(annot.error().text);
            // An annotation that cannot be found for the update is passed over and not counted.
            if (!*annot) continue;
            // The new dictionary replaces the whole old one, so rollover and down appearances go
            // too and cannot show the old drawing.
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", doc.get(form));
            (*annot)->replaceKey("/AP", ap);
            (*annot)->replaceKey("/Rect", reals(built.bbox));
            // /Rect now also covers the tail and border, so /RD is recomputed to keep the body
            // where it was. A body starting at x 15 in a box starting at 4 gets a left inset of
            // 11. Negative insets are raised to 0.
            if (const auto* b = std::get_if<Callout>(&t.kind)) {
                const auto& [x0, y0, x1, y1] = built.bbox;
                const double body_left = b->x, body_top = -b->y;
                const double body_right = b->x + b->width, body_bottom = body_top - b->height;
                (*annot)->replaceKey("/RD",
                                     reals({std::max(body_left - x0, 0.0), std::max(body_bottom - y0, 0.0),
                                            std::max(x1 - body_right, 0.0), std::max(y1 - body_top, 0.0)}));
            }
            count = bump(count);
        }
    } catch (const std::exception& e) {
        return AppError::pdf(e.what());
    }
    return std::optional<std::uint32_t>{count};
}

Result<std::optional<Rebuilt>> fix_shape_appearances(std::string bytes) {
    inc::Opened opened = inc::open(std::move(bytes));
    // Encrypted input and a document with nothing to redraw both give an empty result. Other
    // failures are returned to the caller, not logged.
    if (std::holds_alternative<inc::Encrypted>(opened)) return std::optional<Rebuilt>{};
    if (auto* e = std::get_if<inc::ParseError>(&opened)) return ft::parse_failure(e->text);
    inc::Doc& doc = std::get<inc::Doc>(opened);
    auto applied = apply_shape_pass(doc);
    if (!applied) return std::move(applied).error();
    if (!*applied) return std::optional<Rebuilt>{};
    auto written = doc.write_update(kReserveExtra);
    if (!written) return ft::from_write_error(written.error());
    return std::optional<Rebuilt>{Rebuilt{std::move(*written), **applied}};
}

bool mentions_shape_data(std::string_view bytes) {
    for (std::string_view name : {"swArrow", "swBubble", "swMeasure"}) {
        if (bytes.find(name) != std::string_view::npos) return true;
        // The second search puts a zero byte before each character, which is how ASCII letters
        // look in big-endian UTF-16 strings. A hit only means that parsing is worthwhile;
        // target_from makes the real decision.
        std::string wide;
        for (char c : name) {
            wide += '\0';
            wide += c;
        }
        if (bytes.find(wide) != std::string_view::npos) return true;
    }
    return false;
}

namespace {

// White space and delimiters end a PDF name; other bytes, including '#', may belong to one.
bool is_name_char(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case ' ':
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '%':
            return false;
        default:
            return true;
    }
}

// Some name in the bytes is spelt with a "#xx" escape, so a plain search
// for a name could miss it.
bool has_escaped_name(std::string_view bytes) {
    for (auto at = bytes.find('#'); at != std::string_view::npos; at = bytes.find('#', at + 1)) {
        // Walks back from the '#' to the start of the run of name characters and checks for a
        // slash before it. "/Free#54ext" is a hit, "item #3" is not. A web address with a fragment
        // can match as well, which merely costs a parse.
        std::size_t start = at;
        while (start > 0 && is_name_char(bytes[start - 1])) --start;
        if (start > 0 && bytes[start - 1] == '/') return true;
    }
    return false;
}

}  // namespace

bool may_hold_free_text(std::string_view bytes) {
    // Objects inside object streams are compressed: nothing can be told
    // from the bytes. Otherwise every annotation dictionary stands in the
    // file as text, and a free text says /FreeText.
    return bytes.find("/ObjStm") != std::string_view::npos ||
           bytes.find("/FreeText") != std::string_view::npos || has_escaped_name(bytes);
}

// Returns only the update sections to append, not the whole file. An error reported by one pass is
// logged and does not discard what the other achieved.
std::optional<Rebuilt> rebuild_appearances(std::string_view bytes, FreeTextPass freetext_pass) {
    // A document neither pass could change is not parsed at all.
    if (!may_hold_free_text(bytes) && !mentions_shape_data(bytes)) return std::nullopt;
    if (!freetext_pass) freetext_pass = ft::apply_freetext_pass;
    // Both passes share one opened document: the shape pass reads the
    // FreeText pass's changes from memory instead of parsing the file again.
    inc::Opened opened = inc::open(std::string(bytes));
    if (std::holds_alternative<inc::Encrypted>(opened)) return std::nullopt;
    if (auto* e = std::get_if<inc::ParseError>(&opened)) {
        const std::string text = ft::parse_failure(e->text).to_string();
        logging::warn(kTarget, "FreeText appearance fix skipped: " + text);
        // The second warning appears only when the bytes suggest that the shape pass would have
        // had work.
        if (mentions_shape_data(bytes)) logging::warn(kTarget, "shape appearance fix skipped: " + text);
        return std::nullopt;
    }
    inc::Doc& doc = std::get<inc::Doc>(opened);

    std::optional<Rebuilt> first;
    // Tells whether the document still matches the input after a failed FreeText pass, and so
    // whether the shape pass may use it.
    bool doc_clean = true;
    {
        // There are three outcomes: an error, an empty value when nothing needed changing, and a
        // count. Only the count leads to a written update.
        auto applied = freetext_pass(doc);
        std::optional<AppError> failed;
        if (!applied) {
            failed = std::move(applied).error();
        } else if (*applied) {
            auto written = doc.write_update(kReserveExtra);
            if (!written)
                failed = ft::from_write_error(written.error());
            else
                first = Rebuilt{std::move(*written), **applied};
        }
        if (failed) {
            logging::warn(kTarget, "FreeText appearance fix skipped: " + failed->to_string());
            doc_clean = doc.added().empty() && doc.replaced().empty();
        }
    }
    // The pre-check reads the current document: the input, then the first
    // update (which begins with an object, so no name runs across the two).
    if (!mentions_shape_data(bytes) && !(first && mentions_shape_data(first->update))) return first;

    // Called on the spot so that each failure can return early and be logged in one place. It
    // picks one of three starting points: the document continued after the first update, a fresh
    // copy, or the document as it was opened.
    auto shapes = [&]() -> Result<std::optional<std::string>> {
        // Declared outside the branch because target may point into it until the update has been
        // written.
        std::optional<inc::Opened> fresh;
        inc::Doc* target = &doc;
        if (first) {
            // The second update has to be written as a continuation of the input plus the first
            // one, since the two are joined at the end.
            auto continued = doc.continue_after(first->update);
            if (!continued) return AppError::pdf(continued.error().text);
        } else if (!doc_clean) {
            // The failed pass left changes behind: start again from the bytes.
            fresh.emplace(inc::open(std::string(bytes)));
            if (auto* e = std::get_if<inc::ParseError>(&*fresh)) return ft::parse_failure(e->text);
            if (!std::holds_alternative<inc::Doc>(*fresh)) return std::optional<std::string>{};
            target = &std::get<inc::Doc>(*fresh);
        }
        auto applied = apply_shape_pass(*target);
        if (!applied) return std::move(applied).error();
        if (!*applied) return std::optional<std::string>{};
        auto written = target->write_update(kReserveExtra);
        if (!written) return ft::from_write_error(written.error());
        logging::info(kTarget, "rebuilt " + std::to_string(**applied) + " line/bubble appearance(s)");
        return std::optional<std::string>{std::move(*written)};
    }();
    if (!shapes) {
        logging::warn(kTarget, "shape appearance fix skipped: " + shapes.error().to_string());
        // A failed shape pass still leaves the FreeText update, if there is one, to be returned.
        return first;
    }
    if (!*shapes) return first;
    // The count is that of the FreeText pass, or 0 when it changed nothing; the number of shapes
    // goes to the log only. The shape section must come last because it builds on the first.
    Rebuilt out{first ? std::move(first->update) : std::string(), first ? first->count : 0};
    out.update += **shapes;
    return out;
}

}  // namespace pdf::shape_ap
