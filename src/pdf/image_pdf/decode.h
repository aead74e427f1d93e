// Image pixels for thumbnails: JPEG and PNG decoded with their EXIF
// orientation applied, size limits checked before any large allocation,
// scaled down for a card and encoded as PNG.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error.h"

namespace pdf::image_pdf {

// One page's worth of pixels: B, G, R, A per pixel, rows without gaps.
struct Frame {
    std::vector<std::uint8_t> bgra;
    double dpi_x = 96;
    double dpi_y = 96;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image encoded as an 8-bit RGBA PNG (red and blue exchanged back),
// with the encoder's defaults. Failure: a general error with its text.
Result<std::vector<std::uint8_t>> thumbnail_png(const Frame& frame);

namespace decode {

// The image scaled for a card `width` pixels wide: at most 512 wide (0 is
// read as 1) and twice that high, never enlarged, triangle-filtered. The
// errors are general ones with a fixed Japanese or the library's text.
Result<Frame> thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t width);

}  // namespace decode

}  // namespace pdf::image_pdf
