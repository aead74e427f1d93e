// Text blocks: corrected text written into a page's content (not an
// annotation), wrapped to the block's width, drawn with an embedded subset
// of the chosen system font when one can be made and with the non-embedded
// default Japanese font otherwise. Appended as an incremental update.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_strict.h"
#include "error.h"

namespace pdf::text_block {

struct TextBlock {
    std::uint32_t page_index = 0;
    // Left and top edge from the page box's left and top edge, in points.
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;  // centres a single line
    std::string text;
    float font_size = 0;
    // A single line's baseline, from the page box's top edge.
    std::optional<float> baseline;
    std::array<float, 3> color{0, 0, 0};
    std::optional<std::string> font;  // a font key of the embedder
};

// The "x-text-block" JSON; members it does not name are ignored.
Result<TextBlock> read_text_block(const base::json::Json& value);

// The document followed by one update drawing the block. A blank text
// answers the bytes unchanged without reading them.
Result<std::string> add_text_block(std::string bytes, const TextBlock& block);

}  // namespace pdf::text_block
