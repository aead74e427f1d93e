// Text operations shared by every writer of generated PDF text: reading
// default-appearance strings, breaking lines without font metrics, hex text
// strings for UniJIS-UTF16-H, and decoding PDF text strings.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pdf::freetext_ap {

struct DefaultAppearance {
    float size = 12;
    std::array<float, 3> color{0, 0, 0};
    std::string font;  // resource name without "/", empty when none
};

// Reads the "g", "Tf" and "rg" operators of a /DA string; later ones override
// earlier ones and everything else is ignored.
DefaultAppearance parse_da(std::string_view text);

// Lines of at most `max_width`, counting half the font size for half-width
// characters and the full size for every other one. CR and CR LF end lines
// like LF; a run of ASCII letters and digits moves to the next line whole
// when the line holds something before it. Spaces are kept.
std::vector<std::string> wrap_lines(std::string_view text, double max_width, double font_size);

// The width of a line without font metrics: half the size for half-width
// characters, the full size for every other one.
float advance_width(std::string_view line, float size);

// Four upper-case hex digits per UTF-16 code unit, no byte-order mark.
std::string utf16_hex(std::string_view text);

// A PDF text string as UTF-8: UTF-16BE after FE FF, UTF-8 after EF BB BF,
// otherwise PDFDocEncoding.
std::string decode_text_string(std::string_view bytes);

}  // namespace pdf::freetext_ap
