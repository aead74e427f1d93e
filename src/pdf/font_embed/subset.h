// A TrueType subsetter that keeps the glyph ids it is given: glyph
// new_to_old[i] of the source face becomes glyph i. Components of composite
// glyphs that are not in the list get the ids after it, and the composites'
// references are rewritten. Writes glyf, loca, hmtx, hhea, maxp, head and a
// format-3 post, and copies cvt, fpgm and prep. The input is outside data:
// every offset is checked, and a damaged font answers none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf::font_embed {

inline constexpr int kMaxCompositeDepth = 16;

// `face` indexes a collection ("ttcf"); a plain font has only face 0.
std::optional<std::string> subset(std::string_view font, int face,
                                  const std::vector<std::uint16_t>& new_to_old);

// A table of one face (the same checks), for readers that need raw bytes.
std::optional<std::string_view> sfnt_table(std::string_view font, int face, std::string_view tag);

}  // namespace pdf::font_embed
