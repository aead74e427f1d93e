// Page overlays: page numbers, header, footer and date lines and a diagonal
// watermark stamped onto pages as an incremental update. Each overlay stream
// starts with a marker comment naming its kind, so applying a kind again
// replaces the earlier stream of that kind and leaves the other kinds alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
#include "error.h"
#include "pdf/incremental.h"

namespace pdf::overlay {

enum class HAlign { Left, Center, Right };
enum class TextKind { Number, Text };

struct EdgeText {
    std::string text;
    HAlign align = HAlign::Left;
    bool top = false;
    TextKind kind = TextKind::Text;
};

struct Watermark {
    std::string text;
    float font_size = 60;
    float opacity = 0.2f;
    float angle = 45;
    std::array<float, 3> color{0.8f, 0.1f, 0.1f};
};

struct OverlayOptions {
    std::vector<EdgeText> texts;
    std::optional<Watermark> watermark;
    float font_size = 10;
    float margin = 24;
    std::uint32_t start_number = 1;
    std::optional<std::vector<std::uint32_t>> pages;
    std::string date;
};

// A 32-bit float member that is finite (a JSON number past the float range
// is refused); `fallback` when absent or null, or required without one.
Result<float> finite_f32(const base::json::Json& object, std::string_view name,
                         std::optional<float> fallback);
// Three finite numbers: red, green, blue.
Result<std::array<float, 3>> finite_color(const base::json::Json& object, std::string_view name,
                                          std::array<float, 3> fallback);

// The "x-overlay" JSON; members it does not name (the page's `password`)
// are ignored.
Result<OverlayOptions> read_overlay_options(const base::json::Json& value);

// The marker every overlay stream begins with, followed by its kind word.
inline constexpr std::string_view kMarker = "% Sorrelwick overlay:";

// The frame that maps the page as seen after rotation onto the page:
// a b c d e f, and the visible width and height.
struct Frame {
    std::array<float, 6> matrix;
    float width;
    float height;
};
// `rotation` is normalised to 0-359 first; only 90, 180 and 270 turn.
Frame page_frame(int rotation, float x0, float y0, float width, float height);

// The first integer /Rotate from the page up its /Parent chain, 0-359.
int page_rotation(incremental::Doc& doc, QPDFObjectHandle page);

// An owned copy of the dictionary at `key` (a reference to one followed),
// else an empty dictionary.
QPDFObjectHandle sub_dict(incremental::Doc& doc, QPDFObjectHandle dict, std::string_view key);

// The document followed by one update holding the overlays.
Result<std::string> apply_overlay(std::string bytes, const OverlayOptions& options);

}  // namespace pdf::overlay
