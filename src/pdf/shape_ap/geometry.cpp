/*
 * Builds paths as lists of commands in a frame whose y grows downwards and turns them into content
 * stream text. polyline, circle_path, ellipse_arc and ending_shape produce the commands, path_ops
 * writes them with y negated, and points_of lists their points for bounds. cloud_base finds evenly
 * spaced angles on an ellipse, from which the caller draws the bumps itself. nums and color3 read
 * number lists and colours from PDF objects. The functions share no mutable state.
 */
#include "pdf/shape_ap/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf/freetext_ap/annot.h"
#include "pdf/numfmt.h"

namespace pdf::shape_ap {

namespace {

// cos 30° and sin 30° as the double nearest the true values, written out so no
// platform's libm can change an arrow head by a unit in the last place.
constexpr double kCos30 = 0.8660254037844387;
constexpr double kSin30 = 0.49999999999999994;
// Control factor of a quarter circle, 4/3 (sqrt 2 - 1).
constexpr double kQuarter = 0.5522847498307935;
// A real page is at most 14,400 units wide; an outline with this many bumps
// could only come from a damaged rectangle and would exhaust memory.
constexpr double kMaxBumps = 100'000;

// Local (u along the direction, v across it) to the drawing frame.
struct Frame {
    P origin;
    double cos_a, sin_a;
    // Rotates the local point by the frame's angle and then moves it to the origin. At a right
    // angle, u = 1 and v = 0 land one unit along positive y, which is down on the page.
    P at(double u, double v) const {
        return {origin.x + u * cos_a - v * sin_a, origin.y + u * sin_a + v * cos_a};
    }
};

void append_xy(std::string& out, P p) {
    out += fmt(p.x);
    out += ' ';
    out += fmt(-p.y);
}

}  // namespace

std::vector<Cmd> polyline(const std::vector<P>& pts, bool closed) {
    std::vector<Cmd> cmds;
    cmds.reserve(pts.size() + 1);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i == 0)
            cmds.emplace_back(MoveTo{pts[i]});
        else
            cmds.emplace_back(LineTo{pts[i]});
    }
    // An empty list with closed set still yields a lone Close.
    if (closed) cmds.emplace_back(Close{});
    return cmds;
}

Ending Ending::from_name(std::string_view name) {
    static constexpr std::pair<std::string_view, Value> kNames[] = {
        {"Square", Square},
        {"Circle", Circle},
        {"Diamond", Diamond},
        {"OpenArrow", OpenArrow},
        {"ClosedArrow", ClosedArrow},
        {"Butt", Butt},
        {"ROpenArrow", ROpenArrow},
        {"RClosedArrow", RClosedArrow},
        {"Slash", Slash},
    };
    for (const auto& [n, v] : kNames)
        if (n == name) return v;
    return None;
}

std::string fmt(double value) {
    std::string s = numfmt::fixed(value, 3);
    // Zeros are stripped only after a decimal point, so a text such as 100 would keep its digits.
    // 1.500 becomes 1.5 and 2.000 becomes 2, while -0.0004 rounds to -0.000, shrinks to -0 and is
    // written as 0.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::string rgb(const std::array<float, 3>& colour) {
    return fmt(static_cast<double>(colour[0])) + " " + fmt(static_cast<double>(colour[1])) + " " +
           fmt(static_cast<double>(colour[2]));
}

std::string path_ops(const std::vector<Cmd>& cmds) {
    std::string out;
    // The last branch stands for Close. A new command type added to the variant would land there
    // and be written as h unless it gets a branch of its own.
    for (const Cmd& cmd : cmds) {
        if (const auto* m = std::get_if<MoveTo>(&cmd)) {
            append_xy(out, m->p);
            out += " m\n";
        } else if (const auto* l = std::get_if<LineTo>(&cmd)) {
            append_xy(out, l->p);
            out += " l\n";
        } else if (const auto* c = std::get_if<CurveTo>(&cmd)) {
            append_xy(out, c->c1);
            out += ' ';
            append_xy(out, c->c2);
            out += ' ';
            append_xy(out, c->p);
            out += " c\n";
        } else {
            out += "h\n";
        }
    }
    return out;
}

std::vector<P> points_of(const std::vector<Cmd>& cmds) {
    std::vector<P> pts;
    for (const Cmd& cmd : cmds) {
        if (const auto* m = std::get_if<MoveTo>(&cmd)) {
            pts.push_back(m->p);
        } else if (const auto* l = std::get_if<LineTo>(&cmd)) {
            pts.push_back(l->p);
        } else if (const auto* c = std::get_if<CurveTo>(&cmd)) {
            pts.push_back(c->c1);
            pts.push_back(c->c2);
            pts.push_back(c->p);
        }
    }
    return pts;
}

// Shapes are laid out with u along the direction the line leaves in, so arrow heads have their tip
// at the point and extend back over the line. The size unit is width times scale: width 1 and
// scale 2 give a head about 15.59 long and 9 to each side.
std::optional<EndingShape> ending_shape(Ending ending, double width, double direction, P point,
                                        double scale) {
    const double a = width * scale;
    const double h = 9 * a * kCos30;  // length of an arrow head
    const double s = 9 * a * kSin30;  // half its width
    auto frame = [&](double angle) { return Frame{point, std::cos(angle), std::sin(angle)}; };
    const Frame f = frame(direction);
    switch (ending) {
        case Ending::None:
            return std::nullopt;
        case Ending::Square:
            return EndingShape{
                polyline({f.at(-3 * a, -3 * a), f.at(3 * a, -3 * a), f.at(3 * a, 3 * a), f.at(-3 * a, 3 * a)},
                         true),
                true};
        case Ending::Circle:
            return EndingShape{circle_path(point, 2.5 * a), true};
        case Ending::Diamond:
            return EndingShape{
                polyline({f.at(0, -3 * a), f.at(3 * a, 0), f.at(0, 3 * a), f.at(-3 * a, 0)}, true), true};
        case Ending::OpenArrow:
        case Ending::ROpenArrow: {
            // The reversed arrow turns by half a circle about the same point, so the tip stays put
            // and the head lies beyond the line's end. The closed form below does the same.
            const Frame g = ending == Ending::OpenArrow ? f : frame(direction + std::numbers::pi);
            return EndingShape{polyline({g.at(-h, s), g.at(0, 0), g.at(-h, -s)}, false), false};
        }
        case Ending::ClosedArrow:
        case Ending::RClosedArrow: {
            const Frame g = ending == Ending::ClosedArrow ? f : frame(direction + std::numbers::pi);
            return EndingShape{polyline({g.at(0, 0), g.at(-h, s), g.at(-h, -s)}, true), true};
        }
        case Ending::Butt:
            return EndingShape{polyline({f.at(0, -3 * a), f.at(0, 3 * a)}, false), false};
        case Ending::Slash: {
            // The slash stands at 120 degrees to the line's direction and reaches nine units to
            // each side of the point.
            const Frame g = frame(direction + 2 * std::numbers::pi / 3);
            return EndingShape{polyline({g.at(-9 * a, 0), g.at(9 * a, 0)}, false), false};
        }
    }
    return std::nullopt;
}

std::vector<Cmd> circle_path(P centre, double radius) {
    std::vector<Cmd> cmds;
    cmds.emplace_back(MoveTo{{centre.x + radius, centre.y}});
    for (Cmd& c : ellipse_arc(centre, radius, radius, 0, std::numbers::pi / 2, kQuarter, 4))
        cmds.push_back(std::move(c));
    cmds.emplace_back(Close{});
    return cmds;
}

// Control points lie on the tangents at both ends of a segment, at k times the radii. On a unit
// circle a quarter from 0 has controls (1, 0.5523) and (0.5523, 1) and ends at (0, 1). The factor
// must fit the step, or the curve leaves the ellipse.
std::vector<Cmd> ellipse_arc(P centre, double rx, double ry, double start, double step, double k, int count) {
    std::vector<Cmd> cmds;
    if (count > 0) cmds.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Each angle is computed from the index rather than added up, so rounding errors do not
        // build up along the arc.
        const double t0 = start + i * step;
        const double t1 = t0 + step;
        const double c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
        cmds.emplace_back(CurveTo{
            {centre.x + rx * c0 - k * rx * s0, centre.y + ry * s0 + k * ry * c0},
            {centre.x + rx * c1 + k * rx * s1, centre.y + ry * s1 - k * ry * c1},
            {centre.x + rx * c1, centre.y + ry * s1},
        });
    }
    return cmds;
}

CloudBase cloud_base(double x, double y, double width, double height) {
    CloudBase cb;
    cb.cx = x + width / 2;
    cb.cy = y + height / 2;
    // The wanted bump spacing is 32% of the shorter side, from 8 to 40. A 100 by 60 body gives
    // 19.2 and an offset of 8.064, so the inner radii are 41.936 and 21.936. The inset leaves room
    // for the bumps to swell towards the body's edge.
    const double z = std::min(40.0, std::max(8.0, 0.32 * std::min(width, height)));
    cb.b = 0.42 * z;
    cb.rx = width / 2 - cb.b;
    cb.ry = height / 2 - cb.b;

    // Entry i holds the length along the ellipse from angle 0 to i degrees, summed over short
    // chords. Equal angles would give unequal bumps on a flat ellipse, so positions are looked up
    // by length instead.
    std::array<double, 361> len{};
    P prev{cb.cx + cb.rx, cb.cy};
    for (int i = 1; i <= 360; ++i) {
        const double t = 2 * std::numbers::pi * i / 360;
        const P q{cb.cx + cb.rx * std::cos(t), cb.cy + cb.ry * std::sin(t)};
        len[i] = len[i - 1] + std::hypot(q.x - prev.x, q.y - prev.y);
        prev = q;
    }
    const double perimeter = len[360];
    // Written so that a NaN falls back to the minimum.
    const double bumps = std::min(kMaxBumps, std::max(8.0, std::floor(perimeter / z)));
    // The limits are applied before the cast, so the value fits the integer. A perimeter of 200
    // with spacing 19.2 gives 10 bumps, each 20 apart.
    const auto n = static_cast<std::size_t>(bumps);
    cb.angles.reserve(n);
    // The index is kept between rounds because the wanted lengths only grow, so one sweep through
    // the table serves all bumps. Stopping at 359 keeps j + 1 inside the table.
    std::size_t j = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = perimeter * static_cast<double>(k) / static_cast<double>(n);
        while (j < 359 && !(len[j + 1] >= t)) ++j;
        // Interpolates within one degree: a length halfway between entries 10 and 11 gives 10.5
        // degrees. A zero span, as in a collapsed ellipse, would divide by zero and takes the
        // lower entry.
        const double span = len[j + 1] - len[j];
        const double f = span == 0 ? 0 : (t - len[j]) / span;
        cb.angles.push_back(2 * std::numbers::pi * (static_cast<double>(j) + f) / 360);
    }
    return cb;
}

std::vector<double> nums(QPDFObjectHandle obj) {
    std::vector<double> out;
    if (!obj.isArray()) return out;
    for (const QPDFObjectHandle& item : obj.aitems())
        if (auto v = freetext_ap::number(item)) out.push_back(*v);
    return out;
}

std::optional<std::array<float, 3>> color3(QPDFObjectHandle obj) {
    // The count is taken after non-numbers have been dropped. Four numbers, a CMYK colour, give
    // none, and the caller's own default applies.
    const std::vector<double> v = nums(obj);
    if (v.size() == 1) {
        const auto g = static_cast<float>(v[0]);
        return std::array<float, 3>{g, g, g};
    }
    if (v.size() == 3)
        return std::array<float, 3>{static_cast<float>(v[0]), static_cast<float>(v[1]),
                                    static_cast<float>(v[2])};
    return std::nullopt;
}

}  // namespace pdf::shape_ap
