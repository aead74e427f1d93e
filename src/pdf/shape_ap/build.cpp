/*
 * Turns one Target into the text of a PDF content stream and the box that encloses it. build
 * writes the shared graphics state, then hands a Canvas to the drawing function for the variant
 * held in the target. The drawing functions append operators to the canvas and record the points
 * that must fit in the box. Geometry is worked out in a frame whose y grows downwards. path_ops
 * flips y when it writes paths, so code that writes coordinates straight into the stream has to
 * negate y itself. The graphics states and fonts are only named here; apply_shape_pass must put
 * them in the form's resources under the same conditions.
 */
#include "pdf/shape_ap/build.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pdf/freetext_ap/text.h"
#include "text/unicode.h"

namespace pdf::shape_ap {

namespace {

using freetext_ap::utf16_hex;
constexpr double kPi = std::numbers::pi;
constexpr double kQuarter = 0.5522847498307935;
// Arc segments per quarter turn; the guard keeps an exact right angle at one.
constexpr double kArcGuard = 0.000000001;
// Line height and ascent of generated text, as the viewer has them (floats).
constexpr double kLineHeight = static_cast<double>(1.18f);
constexpr double kAscent = static_cast<double>(0.97f);

// Collects the operators and, separately, points in the drawing frame that build later turns into
// the bounding box. Curve control points are recorded as well as end points; a Bézier curve lies
// within the hull of its points, so the box may be loose but does not cut the curve.
struct Canvas {
    std::string out;
    std::vector<P> bounds;

    // The operators are written either way. With bound false the points are left out, for round
    // marks whose extent the caller records through square.
    void path(const std::vector<Cmd>& cmds, bool bound = true) {
        out += path_ops(cmds);
        if (bound)
            for (const P& p : points_of(cmds)) bounds.push_back(p);
    }
    void square(P c, double r) {
        bounds.push_back({c.x - r, c.y - r});
        bounds.push_back({c.x + r, c.y + r});
    }
};

double dist(P a, P b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// One segment for each started quarter turn, so a sweep of 2 radians is 1.27 quarters and gets two
// segments. A zero or NaN sweep falls back to one, which lets callers divide the sweep by the
// result.
int arc_segments(double sweep) {
    const double n = std::ceil(sweep / (kPi / 2) - kArcGuard);
    return n >= 1 && n <= 64 ? static_cast<int>(n) : 1;
}

// Counts a half-width character as half the font size and others as the full size. Two half-width
// characters and one full-width one at size 10 measure 20. The centring and right alignment of
// text rest on this estimate.
double text_width(std::string_view utf8, double size) {
    double w = 0;
    for (char32_t c : text::decode_utf8(utf8)) w += text::is_half_width(c) ? size / 2 : size;
    return w;
}

// The fill colour, or the stroke colour when there is none, only matters for the filled heads. It
// is set before the first path because colour operators may not stand between building a path and
// painting it.
void draw_arrow(Canvas& cv, const Target& t, const Arrow& a) {
    cv.out += rgb(t.fill.value_or(t.stroke)) + " rg\n0 J 0 j\n";
    if (t.dash) {
        std::string pattern;
        for (double d : *t.dash) pattern += (pattern.empty() ? "" : " ") + fmt(d);
        cv.out += "[" + pattern + "] 0 d\n";
    }
    cv.path(polyline(a.points, false));
    cv.out += "S\n";
    // The dash is switched off again so that the heads get solid outlines.
    if (t.dash) cv.out += "[] 0 d\n";
    const std::size_t n = a.points.size();
    // A head takes its direction from the neighbouring point, so a single point gets no heads.
    if (n < 2) return;
    const P p0 = a.points[0], p1 = a.points[1], q = a.points[n - 1], q1 = a.points[n - 2];
    // Each angle points away from the line at its own end. For a line from (0,0) to (10,0) the
    // start head faces left, at pi, and the end head faces right, at 0.
    const struct {
        Ending ending;
        P at;
        double angle;
    } heads[] = {{a.start, p0, std::atan2(p0.y - p1.y, p0.x - p1.x)},
                 {a.end, q, std::atan2(q.y - q1.y, q.x - q1.x)}};
    for (const auto& h : heads) {
        auto shape = ending_shape(h.ending, t.width, h.angle, h.at, a.scale);
        if (!shape) continue;
        cv.path(shape->cmds);
        // The operator b closes, fills and strokes, while S strokes the path as it stands, which
        // keeps open arrow heads open.
        cv.out += shape->filled ? "b\n" : "S\n";
    }
}

// Draws the measured path first and then the marks of its kind on top. An angle with fewer than
// three points or a distance with fewer than two gets the path alone.
void draw_measure(Canvas& cv, const Target& t, const Measure& m) {
    const double w = t.width;
    const double fs = m.font_size;
    cv.out += "0 J 0 j\n";
    std::vector<P> pts = m.points;
    // An angle is drawn from its first three points: the end of one arm, the vertex, and the end
    // of the other arm.
    if (m.kind == MeasureKind::Angle && pts.size() > 3) pts.resize(3);
    const bool area = m.kind == MeasureKind::Area;
    const std::vector<Cmd> measured = polyline(pts, area);
    if (area) {
        // The q and Q pair confines the faint area state and the fill colour to the wash, so the
        // outline that follows keeps the normal opacity. The pass supplies /SWFA for the Area
        // kind.
        cv.out += "q /SWFA gs " + rgb(t.fill.value_or(t.stroke)) + " rg\n";
        cv.out += path_ops(measured);
        cv.out += "f Q\n";
    }
    // Painting uses up the current path, so after the area fill the same path has to be written
    // again before it can be stroked.
    cv.out += path_ops(measured);
    cv.out += "S\n";
    for (const P& p : m.points) cv.bounds.push_back(p);
    // The filled marks below, arrow tips and dots, use the stroke colour rather than the target's
    // fill.
    cv.out += rgb(t.stroke) + " rg\n";

    const std::size_t n = m.points.size();
    if (m.kind == MeasureKind::Angle && n >= 3) {
        const P p0 = m.points[0], p1 = m.points[1], p2 = m.points[2];
        // The arc radius is 30% of the shorter arm, held between 6 and 36. Arms of 100 and 50 give
        // 15.
        const double r = std::min(36.0, std::max(6.0, 0.3 * std::min(dist(p0, p1), dist(p2, p1))));
        const double a0 = std::atan2(p0.y - p1.y, p0.x - p1.x);
        // The turn from the first arm to the second is wrapped into the range -pi to pi, so the
        // arc spans the smaller angle. Arms at 170 and -170 degrees differ by -340, which becomes
        // 20.
        double d = std::atan2(p2.y - p1.y, p2.x - p1.x) - a0;
        while (d > kPi) d -= 2 * kPi;
        while (d < -kPi) d += 2 * kPi;
        // Starting from the smaller angle makes the sweep non-negative, as arc_segments expects,
        // whichever way the arms turn.
        const double start = std::min(a0, a0 + d);
        const double sweep = std::max(a0, a0 + d) - start;
        const int segments = arc_segments(sweep);
        const double step = sweep / segments;
        std::vector<Cmd> arc{MoveTo{{p1.x + r * std::cos(start), p1.y + r * std::sin(start)}}};
        for (Cmd& c : ellipse_arc(p1, r, r, start, step, 4.0 / 3.0 * std::tan(step / 4), segments))
            arc.push_back(std::move(c));
        cv.path(arc, false);
        cv.out += "S\n";
        // The square around the whole circle is recorded, not just the part that the arc covers.
        cv.square(p1, r);
    } else if (m.kind == MeasureKind::Distance && n >= 2) {
        // The length of an arrow tip is four border widths but at least 5: width 1 gives 5 and
        // width 2 gives 8.
        const double z = std::max(5.0, 4 * w);
        // Each end is paired with the opposite one, so that u below points outwards along the line
        // at both ends.
        const P ends[2][2] = {{m.points[0], m.points[1]}, {m.points[1], m.points[0]}};
        for (const auto& [tip, other] : ends) {
            double d = dist(tip, other);
            // Coinciding points would divide by zero. With the floor u becomes zero, and both
            // marks collapse onto the point.
            if (d <= kArcGuard) d = kArcGuard;
            const P u{(tip.x - other.x) / d, (tip.y - other.y) / d};
            const P b{tip.x - z * u.x, tip.y - z * u.y};
            cv.path(polyline({tip,
                              {b.x - 0.35 * z * u.y, b.y + 0.35 * z * u.x},
                              {b.x + 0.35 * z * u.y, b.y - 0.35 * z * u.x}},
                             true));
            cv.out += "f\n";
            const P v{-u.x, -u.y};
            // Half of the end tick, perpendicular to the line. At font size 10 it reaches 6 to
            // each side, 12 in all.
            const P o{0.6 * fs * -v.y, 0.6 * fs * v.x};
            cv.path(polyline({{tip.x + o.x, tip.y + o.y}, {tip.x - o.x, tip.y - o.y}}, false));
            cv.out += "S\n";
        }
    } else if (m.kind == MeasureKind::Perimeter) {
        const double r = std::max(1.2, 1.5 * w);
        for (const P& p : m.points) {
            cv.path(circle_path(p, r), false);
            cv.out += "f\n";
            cv.square(p, r);
        }
    }
}

// Whether a label is drawn; the font it needs then.
bool draw_label(Canvas& cv, const Target& t, const Measure& m) {
    // The comparison is negated so that a NaN size is refused along with zero and negative ones.
    if (!(m.width > 0 && m.height > 0) || m.text.empty()) return false;
    const double theta = m.rotation * 0.017453292519943295;
    const double c = std::cos(theta), s = std::sin(theta);
    const double hw = m.width / 2, hh = m.height / 2;
    std::vector<P> box;
    // Corners are turned about the label centre. As y grows downwards in this frame, a positive
    // angle turns clockwise on the page.
    for (auto [u, v] : {std::pair{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}})
        box.push_back({m.label.x + u * c - v * s, m.label.y + u * s + v * c});
    cv.out += "q 1 1 1 rg\n";
    cv.path(polyline(box, true));
    cv.out += "f Q\n";
    const double fs = m.font_size;
    const double tw = text_width(m.text, fs);
    // The text matrix takes the rotation with its sine negated, since the page's y grows upwards.
    // Td then shifts from the label centre to the start of the baseline: a text 20 wide at size 10
    // moves by -10 and -3.6.
    cv.out += "BT /" + std::string(freetext_ap::resource_name(kLabelFont)) + " " + fmt(fs) + " Tf " +
              rgb(t.stroke) + " rg " + fmt(c) + " " + fmt(-s) + " " + fmt(s) + " " + fmt(c) + " " +
              fmt(m.label.x) + " " + fmt(-m.label.y) + " Tm " + fmt(-tw / 2) + " " + fmt(-0.36 * fs) +
              " Td <" + utf16_hex(m.text) + "> Tj ET\n";
    return true;
}

// Decides whether the bubble goes without a tail. Offsets are divided by the radii for round
// shapes, and the limit 1.02 allows about 1% beyond the ellipse. Boxes allow one unit on each
// side.
bool tip_inside(const Callout& b) {
    const double rx = b.width / 2, ry = b.height / 2;
    const P c{b.x + rx, b.y + ry};
    const P& t = b.tip;
    if (b.shape == Bubble::Oval || b.shape == Bubble::Cloud) {
        const double dx = (t.x - c.x) / rx, dy = (t.y - c.y) / ry;
        return dx * dx + dy * dy <= 1.02;
    }
    return b.x - 1 <= t.x && t.x <= b.x + b.width + 1 && b.y - 1 <= t.y && t.y <= b.y + b.height + 1;
}

enum class Side { Top, Right, Bottom, Left };

// Traces the outline clockwise on the page from the top left corner and splices the tail into the
// side it leaves from. Zero-radius corners get no curve.
std::vector<Cmd> rect_body(const Callout& b, bool tail) {
    const double x = b.x, y = b.y, W = b.width, H = b.height;
    const double rx = W / 2, ry = H / 2;
    const P c{x + rx, y + ry};
    const P T = b.tip;
    const double r = b.shape == Bubble::RoundRect ? 0.2 * std::min(W, H) : 0;
    const double k = 0.5522847498;

    std::optional<Side> side;
    double m = 0, hb = 0;
    if (tail) {
        const double dx = (T.x - c.x) / rx, dy = (T.y - c.y) / ry;
        // Offsets are compared relative to the half sizes, so the box diagonals separate the
        // sides. In a 200 by 50 body a tip 60 right and 40 below the centre gives 0.6 and 1.6, so
        // the tail leaves at the bottom. Ties go to left or right.
        if (std::fabs(dx) < std::fabs(dy))
            side = dy > 0 ? Side::Bottom : Side::Top;
        else
            side = dx > 0 ? Side::Right : Side::Left;
        const bool horizontal = *side == Side::Top || *side == Side::Bottom;
        const double L = horizontal ? W : H;
        // Half the tail's base is a tenth of the side, from 4 to 30, cut to 90% of the straight
        // part and never below 1. A side of 100 with corner radius 10 gives 10.
        hb = std::max(1.0, std::min(std::min(30.0, std::max(4.0, 0.1 * L)), 0.9 * (L / 2 - r - 1)));
        double o = 0;
        if (horizontal) {
            const double div = std::fabs(T.y - c.y);
            // Where the ray from the centre to the tip crosses the side, as an offset from the
            // side's middle. With half height 25, a tip 50 across and 100 down gives 12.5.
            o = div == 0 ? 0 : ry * (T.x - c.x) / div;
        } else {
            const double div = std::fabs(T.x - c.x);
            o = div == 0 ? 0 : rx * (T.y - c.y) / div;
        }
        // The base must stay between the rounded corners. Side 100, radius 10 and half base 10
        // allow offsets from -30 to 30; when no room is left the tail is centred.
        const double lo = r - L / 2 + hb, hi = L / 2 - r - hb;
        m = lo <= hi ? std::clamp(o, lo, hi) : 0;
    }
    std::vector<Cmd> cmds;
    auto line = [&](P p) { cmds.emplace_back(LineTo{p}); };
    // Without a tail side is empty and differs from each value passed in, so nothing is added.
    // Points must be given in tracing direction, which is why the bottom and left calls put the
    // larger offset first.
    auto tail_at = [&](Side s, P a, P z) {
        if (side != s) return;
        line(a);
        line(T);
        line(z);
    };
    cmds.emplace_back(MoveTo{{x + r, y}});
    tail_at(Side::Top, {c.x + m - hb, y}, {c.x + m + hb, y});
    line({x + W - r, y});
    if (r > 0) cmds.emplace_back(CurveTo{{x + W - r + k * r, y}, {x + W, y + r - k * r}, {x + W, y + r}});
    tail_at(Side::Right, {x + W, c.y + m - hb}, {x + W, c.y + m + hb});
    line({x + W, y + H - r});
    if (r > 0)
        cmds.emplace_back(
            CurveTo{{x + W, y + H - r + k * r}, {x + W - r + k * r, y + H}, {x + W - r, y + H}});
    tail_at(Side::Bottom, {c.x + m + hb, y + H}, {c.x + m - hb, y + H});
    line({x + r, y + H});
    if (r > 0) cmds.emplace_back(CurveTo{{x + r - k * r, y + H}, {x, y + H - r + k * r}, {x, y + H - r}});
    tail_at(Side::Left, {x, c.y + m + hb}, {x, c.y + m - hb});
    line({x, y + r});
    if (r > 0) cmds.emplace_back(CurveTo{{x, y + r - k * r}, {x + r - k * r, y}, {x + r, y}});
    cmds.emplace_back(Close{});
    return cmds;
}

std::vector<Cmd> oval_body(const Callout& b, bool tail) {
    const double rx = b.width / 2, ry = b.height / 2;
    const P c{b.x + rx, b.y + ry};
    std::vector<Cmd> cmds;
    auto append = [&](std::vector<Cmd> more) {
        for (Cmd& cmd : more) cmds.push_back(std::move(cmd));
    };
    if (!tail) {
        cmds.emplace_back(MoveTo{{c.x + rx, c.y}});
        append(ellipse_arc(c, rx, ry, 0, kPi / 2, kQuarter, 4));
    } else {
        // The angle is taken after dividing by the radii because ellipse_arc steps in that
        // parameter. The arc leaves a gap of 0.2 radians on either side of it; the line to the tip
        // and the closing line form the tail.
        const double theta = std::atan2((b.tip.y - c.y) / ry, (b.tip.x - c.x) / rx);
        const double start = theta + 0.2;
        const double sweep = 2 * kPi - 0.4;
        const int n = arc_segments(sweep);
        const double step = sweep / n;
        cmds.emplace_back(MoveTo{{c.x + rx * std::cos(start), c.y + ry * std::sin(start)}});
        append(ellipse_arc(c, rx, ry, start, step, 4.0 / 3.0 * std::tan(step / 4), n));
        cmds.emplace_back(LineTo{b.tip});
    }
    cmds.emplace_back(Close{});
    return cmds;
}

struct Circle {
    P centre;
    double r;
};

std::vector<Cmd> cloud_body(const Callout& b, const CloudBase& cb) {
    std::vector<P> pts;
    for (double a : cb.angles) pts.push_back({cb.cx + cb.rx * std::cos(a), cb.cy + cb.ry * std::sin(a)});
    std::vector<Cmd> cmds;
    if (pts.empty()) return cmds;
    cmds.emplace_back(MoveTo{pts[0]});
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const P pi = pts[i], pj = pts[(i + 1) % pts.size()];
        // The chord turned outwards by a right angle and scaled by 0.55 shifts both control
        // points. A chord of 20 moves them by 11, so the bump rises 8.25 at its middle.
        const P o{0.55 * (pj.y - pi.y), -0.55 * (pj.x - pi.x)};
        cmds.emplace_back(CurveTo{{pi.x + o.x, pi.y + o.y}, {pj.x + o.x, pj.y + o.y}, pj});
    }
    cmds.emplace_back(Close{});
    return cmds;
}

std::vector<Circle> thought_circles(const Callout& b, const CloudBase& cb) {
    const P T = b.tip;
    const double theta = std::atan2((T.y - cb.cy) / cb.ry, (T.x - cb.cx) / cb.rx);
    // Adding the bump offset back to the inner radii gives the half size of the body, so the trail
    // starts on the ellipse inscribed in it.
    const P e{cb.cx + (cb.rx + cb.b) * std::cos(theta), cb.cy + (cb.ry + cb.b) * std::sin(theta)};
    const P v{T.x - e.x, T.y - e.y};
    const double len = std::hypot(v.x, v.y);
    // A trail of 4 units or less gets no circles; the negated test also catches NaN.
    if (!(len > 4)) return {};
    // The largest radius is 8% of the shorter side, from 3 to 14. A 100 by 100 body gives 8, then
    // 5.2 and 3.2. The last circle is set back by its own radius so that its edge touches the tip.
    const double R = std::min(14.0, std::max(3.0, 0.08 * std::min(b.width, b.height)));
    return {{{e.x + 0.25 * v.x, e.y + 0.25 * v.y}, R},
            {{e.x + 0.62 * v.x, e.y + 0.62 * v.y}, 0.65 * R},
            {{T.x - 0.4 * R * v.x / len, T.y - 0.4 * R * v.y / len}, 0.4 * R}};
}

bool has_visible_char(std::string_view utf8) {
    for (char32_t c : text::decode_utf8(utf8))
        if (!text::is_white_space(c)) return true;
    return false;
}

// Whether text was written.
bool draw_callout(Canvas& cv, const Target& t, const Callout& b) {
    const bool tail = !tip_inside(b);
    std::optional<CloudBase> cb;
    std::vector<Cmd> body;
    std::vector<Circle> circles;
    switch (b.shape) {
        case Bubble::RoundRect:
        case Bubble::Rect:
            body = rect_body(b, tail);
            break;
        case Bubble::Oval:
            body = oval_body(b, tail);
            break;
        case Bubble::Cloud:
            cb = cloud_base(b.x, b.y, b.width, b.height);
            body = cloud_body(b, *cb);
            if (tail) circles = thought_circles(b, *cb);
            break;
    }
    // Both operators close the path; b also fills it. The trail circles are painted the same way
    // as the body.
    const char* paint = t.fill ? "b\n" : "s\n";
    cv.out += "1 j\n";
    if (t.fill) cv.out += rgb(*t.fill) + " rg\n";
    cv.path(body);
    cv.out += paint;
    for (const Circle& c : circles) {
        cv.path(circle_path(c.centre, c.r), false);
        cv.out += paint;
        cv.square(c.centre, c.r);
    }
    // The body rectangle is recorded as well as its outline, so the final box contains it and the
    // pass can express the body as insets in /RD.
    cv.bounds.push_back({b.x, b.y});
    cv.bounds.push_back({b.x + b.width, b.y + b.height});
    cv.bounds.push_back(b.tip);

    // Text made only of white space writes no text block, and build then reports no font.
    if (!has_visible_char(b.text)) return false;
    const double W = b.width, H = b.height, rx = W / 2, ry = H / 2;
    // Insets keep the text box inside curved bodies. For an oval the corners of the box lie on the
    // ellipse, so a radius of 50 gives about 14.64. The cloud case reads cb, which the first
    // switch fills for that shape.
    double ix = 0, iy = 0;
    switch (b.shape) {
        case Bubble::RoundRect:
            ix = iy = 0.3 * 0.2 * std::min(W, H);
            break;
        case Bubble::Rect:
            break;
        case Bubble::Oval:
            ix = rx * 0.2928932188134524;
            iy = ry * 0.2928932188134524;
            break;
        case Bubble::Cloud:
            ix = rx - cb->rx * 0.7071067811865476;
            iy = ry - cb->ry * 0.7071067811865476;
            break;
    }
    const double S = b.font_size;
    const double pad = t.width / 2 + 2;
    const double mx = pad + ix, my = pad + iy;
    const double aw = std::max(1.0, W - 2 * mx);
    const std::vector<std::string> lines = freetext_ap::wrap_lines(b.text, aw, S);
    const auto n = static_cast<double>(lines.size());
    double top = b.y + my;
    // Values other than 0 and 2 mean middle. Three lines at size 10 are 35.4 high, so in a room of
    // 100 they start 32.3 down.
    if (b.valign != 0) {
        const double ah = std::max(1.0, H - 2 * my);
        const double bh = kLineHeight * S * n;
        top = b.valign == 2 ? top + ah - bh : top + (ah - bh) / 2;
    }
    // Clips the text to the body rectangle. The re operator takes the lower left corner, hence the
    // negated bottom edge with a positive height.
    cv.out += "q " + fmt(b.x) + " " + fmt(-(b.y + H)) + " " + fmt(W) + " " + fmt(H) + " re W n\n";
    cv.out += "BT /" + std::string(freetext_ap::resource_name(b.font)) + " " + fmt(S) + " Tf " +
              rgb(b.text_colour) + " rg\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double lw = text_width(lines[i], S);
        const double x = b.halign == 0   ? b.x + mx
                         : b.halign == 2 ? b.x + mx + aw - lw
                                         : b.x + mx + (aw - lw) / 2;
        // At size 10 the baselines lie 9.7, 21.5 and 33.3 below top. Each line sets a full text
        // matrix, so its position does not depend on the line before.
        const double baseline = top + kAscent * S + kLineHeight * S * static_cast<double>(i);
        cv.out += "1 0 0 1 " + fmt(x) + " " + fmt(-baseline) + " Tm <" + utf16_hex(lines[i]) + "> Tj\n";
    }
    cv.out += "ET Q\n";
    return true;
}

}  // namespace

std::optional<MeasureKind> measure_kind_from(std::string_view kind) {
    if (kind == "distance") return MeasureKind::Distance;
    if (kind == "perimeter") return MeasureKind::Perimeter;
    if (kind == "area") return MeasureKind::Area;
    if (kind == "angle") return MeasureKind::Angle;
    return std::nullopt;
}

std::optional<Bubble> bubble_from_key(std::string_view key) {
    if (key == "roundRect") return Bubble::RoundRect;
    if (key == "rect") return Bubble::Rect;
    if (key == "oval") return Bubble::Oval;
    if (key == "cloud") return Bubble::Cloud;
    return std::nullopt;
}

Built build(const Target& t) {
    Canvas cv;
    cv.out = "q\n";
    // The condition must match the one in apply_shape_pass that adds /SWGS to the resources.
    if (t.opacity < 1) cv.out += "/SWGS gs\n";
    cv.out += rgb(t.stroke) + " RG\n" + fmt(t.width) + " w\n";
    Built built;
    if (const auto* a = std::get_if<Arrow>(&t.kind)) {
        draw_arrow(cv, t, *a);
    } else if (const auto* m = std::get_if<Measure>(&t.kind)) {
        draw_measure(cv, t, *m);
        if (draw_label(cv, t, *m)) built.font = kLabelFont;
    } else if (const auto* b = std::get_if<Callout>(&t.kind)) {
        if (draw_callout(cv, t, *b)) built.font = b->font;
    }
    cv.out += "Q\n";

    // Half the border lies outside the path, and one more unit leaves a margin.
    const double pad = t.width / 2 + 1;
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    double min_y = min_x, max_y = -min_x;
    for (const P& p : cv.bounds) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        // Negating y returns to page coordinates and swaps the extremes: frame values 10 to 30
        // become -30 to -10.
        min_y = std::min(min_y, -p.y);
        max_y = std::max(max_y, -p.y);
    }
    // With no points the infinities would otherwise end up in the box.
    if (cv.bounds.empty()) min_x = max_x = min_y = max_y = 0;
    built.bbox = {min_x - pad, min_y - pad, max_x + pad, max_y + pad};
    built.content = std::move(cv.out);
    return built;
}

}  // namespace pdf::shape_ap
