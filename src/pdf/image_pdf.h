// Images as PDF pages: which files count as images, and a new document with
// one page per JPEG or PNG file.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "pdf/image_pdf/decode.h"

namespace pdf::image_pdf {

// True when the path's last name has the extension jpg, jpeg, jpe, jfif or
// png in any letter case (full Unicode lower-casing).
bool is_image(std::string_view path);

// An image XObject: its dictionary's entries and its stream's bytes, already
// encoded by `filter`.
struct ImageStream {
    std::string filter;        // "/DCTDecode" or "/FlateDecode"
    std::string colour_space;  // "/DeviceRGB" or "/DeviceGray"
    int bits = 8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
};

// One page to place.
struct PageImage {
    ImageStream image;
    std::optional<ImageStream> smask;
    std::uint32_t width = 0;  // as stored
    std::uint32_t height = 0;
    std::uint32_t shown_width = 0;  // swapped for orientations 6 and 8
    std::uint32_t shown_height = 0;
    double dpi_x = 96;
    double dpi_y = 96;
    int orientation = 1;  // still to be applied by the page: 1, 3, 6 or 8
};

struct ImageReport {
    unsigned images = 0;
    unsigned pages = 0;
    std::vector<std::string> skipped;  // "name：error", in input order
};
nlohmann::ordered_json to_json(const ImageReport& report);

struct ImagesPdf {
    std::vector<std::uint8_t> bytes;
    ImageReport report;
};

// The samples compressed with zlib at level 6.
ImageStream flate_image(std::uint32_t width, std::uint32_t height, std::string colour_space, int bits,
                        std::span<const std::uint8_t> samples);

// RGB, 8-bit grey or 1-bit grey (set bit = white) as the pixels allow, with a
// soft mask when any alpha is not 255.
PageImage pixels_to_image(const Frame& frame);

// The file's pages: its bytes unchanged when a reader can draw them as a
// baseline or progressive JPEG, else the decoded pixels. The error's text is
// what the report lists.
Result<std::vector<PageImage>> read_image(const std::string& path);

// The page's size in points: fitted to A4 in the image's own orientation,
// each side at least 1.
struct PageSize {
    float width = 0;
    float height = 0;
};
PageSize page_size(std::uint32_t shown_width, std::uint32_t shown_height);

// "q a b c d e f cm /Im0 Do Q" for the orientation still to apply.
std::string page_content(int orientation, PageSize size);

// A PDF 1.7 document with one page per readable image, read one at a time.
// Fails when no page could be made: with the skipped list, or "画像がありません".
Result<ImagesPdf> images_to_pdf(const std::vector<std::string>& paths);

}  // namespace pdf::image_pdf
