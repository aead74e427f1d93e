// Path geometry of shape appearances: points and path commands in the drawing
// frame (page x, page y negated), the primitives that build them (line
// endings, circles, elliptical arcs, the cloud outline) and the one compact
// number format in which they are written into content streams.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pdf::shape_ap {

struct P {
    double x = 0;
    double y = 0;
    friend bool operator==(const P&, const P&) = default;
};

struct MoveTo {
    P p;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
    P p;
    friend bool operator==(const LineTo&, const LineTo&) = default;
};
// A cubic Bézier segment: two control points, then the end point.
struct CurveTo {
    P c1, c2, p;
    friend bool operator==(const CurveTo&, const CurveTo&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
using Cmd = std::variant<MoveTo, LineTo, CurveTo, Close>;

// A line ending, by its PDF name.
class Ending {
  public:
    enum Value : std::uint8_t {
        None,
        Square,
        Circle,
        Diamond,
        OpenArrow,
        ClosedArrow,
        Butt,
        ROpenArrow,
        RClosedArrow,
        Slash
    };
    constexpr Ending(Value value = None) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive names; anything else, "None" included, is None.
    static Ending from_name(std::string_view name);

  private:
    Value value_;
};

struct EndingShape {
    std::vector<Cmd> cmds;
    // Painted with fill and stroke rather than stroke alone.
    bool filled = false;
};

struct CloudBase {
    std::vector<double> angles;  // radians, one per bump
    double cx = 0, cy = 0;       // centre
    double rx = 0, ry = 0;       // radii of the ellipse the bumps sit on
    double b = 0;                // bump offset
};

// Three decimals, trailing zeros and point removed, never "-0".
std::string fmt(double value);
// "r g b", each channel widened to 64 bits first.
std::string rgb(const std::array<float, 3>& colour);

// Content-stream operators; every y is negated back to page coordinates.
std::string path_ops(const std::vector<Cmd>& cmds);
// The points of MoveTo and LineTo and all three of each CurveTo, in order.
std::vector<P> points_of(const std::vector<Cmd>& cmds);

// Move to the first point, lines to the rest, closed on request.
std::vector<Cmd> polyline(const std::vector<P>& pts, bool closed);

// The head drawn at `point` for a line leaving in `direction` (radians) with
// border width `width` and arrow scale `scale`; none for Ending::None.
std::optional<EndingShape> ending_shape(Ending ending, double width, double direction, P point, double scale);

// MoveTo the rightmost point, four quarter arcs, Close.
std::vector<Cmd> circle_path(P centre, double radius);
// `count` CurveTo segments from angle `start` in steps of `step`, with control
// factor `k` (4/3 tan(step/4) in general, 0.5522847498307935 for quarters).
// The caller has already moved to the start point.
std::vector<Cmd> ellipse_arc(P centre, double rx, double ry, double start, double step, double k, int count);

// Bumps spaced evenly along the inner ellipse of a body given by its left x,
// top y, width and height in the drawing frame.
CloudBase cloud_base(double x, double y, double width, double height);

// The number list rule: the numeric elements of an array (a reference to the
// array is followed, references inside it are not), other elements skipped;
// anything but an array gives the empty list.
std::vector<double> nums(QPDFObjectHandle obj);
// The colour rule: of an array's numeric elements exactly one gives grey
// (v, v, v) and exactly three give red, green and blue; anything else none.
std::optional<std::array<float, 3>> color3(QPDFObjectHandle obj);

}  // namespace pdf::shape_ap
