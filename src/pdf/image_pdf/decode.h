// Image pixels: JPEG and PNG decoded with their EXIF orientation applied,
// size limits checked from the headers before any pixel allocation; scaled
// down for a card and encoded as PNG.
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

// A decoded image: R, G, B, A per pixel, rows without gaps, orientation
// already applied.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// What a JPEG's markers before its first scan tell.
struct JpegMarkers {
    bool reached_scan = false;  // the walk met SOS (DA) with every segment whole
    int frame_marker = 0;       // the last start-of-frame marker (C0..CF), 0 when none
    int precision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    // The first APP1 payload that begins "Exif\0\0"; empty when none.
    std::span<const std::uint8_t> exif;
};

// Walks the markers from offset 2 until SOS or EOI. A damaged structure or
// a file cut short leaves `reached_scan` false.
JpegMarkers jpeg_markers(std::span<const std::uint8_t> bytes);

// The orientation an EXIF block ("Exif\0\0" and TIFF data) declares: the
// first 16-bit value of the Orientation tag in IFD 0, as stored (it may lie
// outside 1-8); 1 when there is none or the block cannot be read.
int exif_orientation(std::span<const std::uint8_t> exif);

// The image decoded, oriented, as RGBA. The errors are general ones with a
// fixed Japanese or the library's text.
Result<Image> image(std::span<const std::uint8_t> bytes);

// `image` as the one frame of the file: BGRA at 96 dpi.
Result<std::vector<Frame>> frames(std::span<const std::uint8_t> bytes);

// The image scaled for a card `width` pixels wide: at most 512 wide (0 is
// read as 1) and twice that high, never enlarged, triangle-filtered.
Result<Frame> thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t width);

}  // namespace decode

}  // namespace pdf::image_pdf
