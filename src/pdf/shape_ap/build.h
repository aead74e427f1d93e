// The content of a rebuilt shape appearance: one annotation of the shape pass
// (a line or polyline with scaled or dashed endings, a measurement, a speech
// bubble) drawn the way the viewer draws it live, with the bounding box of
// everything drawn and the font its text needs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf/freetext_ap/fonts.h"
#include "pdf/shape_ap/geometry.h"

namespace pdf::shape_ap {

using Rgb = std::array<float, 3>;

enum class MeasureKind { Distance, Perimeter, Area, Angle };
std::optional<MeasureKind> measure_kind_from(std::string_view kind);

enum class Bubble { RoundRect, Rect, Oval, Cloud };
// "roundRect", "rect", "oval" or "cloud", matched exactly.
std::optional<Bubble> bubble_from_key(std::string_view key);

// A line or polyline with line endings; points in the drawing frame.
struct Arrow {
    std::vector<P> points;
    double scale = 1;
    Ending start, end;
};

struct Measure {
    std::vector<P> points;
    std::string text;  // the label, UTF-8
    MeasureKind kind = MeasureKind::Distance;
    double font_size = 10;
    P label;              // centre, drawing frame
    double rotation = 0;  // degrees, clockwise on the page
    double width = 0, height = 0;
};

// A speech bubble: the body by its left x and top y in the drawing frame.
struct Callout {
    std::string text;  // UTF-8
    double x = 0, y = 0, width = 1, height = 1;
    P tip;
    float font_size = 12;
    int halign = 1;  // 0 left, 1 centre, 2 right
    int valign = 1;  // 0 top, 1 middle, 2 bottom
    Rgb text_colour{0, 0, 0};
    freetext_ap::FontKind font;
    Bubble shape = Bubble::RoundRect;
};

using Kind = std::variant<Arrow, Measure, Callout>;

// Where the annotation is stored: indirect (its own id), or directly in an
// annotation array (the holder's id and the position there).
struct Location {
    QPDFObjGen id;
    std::optional<std::size_t> index;
};

struct Target {
    Location location;
    Kind kind;
    Rgb stroke{0, 0, 0};
    double width = 1;
    std::optional<Rgb> fill;
    float opacity = 1;
    std::optional<std::vector<double>> dash;
};

struct Built {
    std::string content;
    std::array<double, 4> bbox{};  // x0 y0 x1 y1, page coordinates
    std::optional<freetext_ap::FontKind> font;
};

// The MS Gothic named font of measurement labels.
inline constexpr freetext_ap::FontKind kLabelFont{.mincho = false, .bold = false, .named = 6};

Built build(const Target& target);

}  // namespace pdf::shape_ap
