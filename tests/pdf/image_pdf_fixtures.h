// Images made at test time for the decoder and the images-to-PDF writer:
// PNGs from a pixel function (any depth and colour type, with an eXIf
// chunk), JPEGs in grey, RGB and CMYK/YCCK, and byte surgery on them
// (EXIF spliced in as APP1, a frame marker rewritten).
#pragma once

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "desk/image_fixtures.h"

namespace image_pdf_testing {

using desk_testing::jpeg_of;
using desk_testing::Pixel;

inline void put_be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

// A PNG written chunk by chunk: colour type 6 (RGBA) or 0 (grey, from R), of
// 8 or 16 bits, with an optional eXIf chunk (a bare TIFF block) before IDAT.
inline std::string png_of(int w, int h, int colour_type, int depth, const Pixel& pixel,
                          const std::string& exif_tiff = "") {
    std::string ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(w));
    put_be32(ihdr, static_cast<std::uint32_t>(h));
    ihdr += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0};
    const int channels = colour_type == 6 ? 4 : 1;
    const int bytes = depth / 8;
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            std::uint8_t p[4] = {0, 0, 0, 255};
            pixel(x, y, p);
            for (int c = 0; c < channels; ++c)
                for (int b = 0; b < bytes; ++b) raw += static_cast<char>(p[c]);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    z.resize(size);
    std::string out = "\x89PNG\r\n\x1a\n";
    out += png_chunk("IHDR", ihdr);
    if (!exif_tiff.empty()) out += png_chunk("eXIf", exif_tiff);
    out += png_chunk("IDAT", z);
    return out + png_chunk("IEND", "");
}

inline std::string png_rgba(int w, int h, const Pixel& pixel) {
    return png_of(w, h, 6, 8, pixel);
}

// A PNG of only its signature, IHDR and IEND: a header declaring any size.
inline std::string png_header_only(std::uint32_t w, std::uint32_t h, int colour_type = 6, int depth = 8) {
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IEND", "");
}

// A bare TIFF block with IFD 0 (and IFD 1 when `ifd1_orientation`) holding
// one Orientation entry each (none in IFD 0 when `orientation` is negative):
// `big_endian` picks MM, else II.
inline std::string tiff_orientation(int orientation, bool big_endian, int ifd1_orientation = 0) {
    std::string out;
    auto u16 = [&](unsigned v) {
        if (big_endian)
            out += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
        else
            out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    auto u32 = [&](std::uint32_t v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    auto entry = [&](int value) {
        u16(0x0112);
        u16(3);
        u32(1);
        u16(static_cast<unsigned>(value));
        u16(0);
    };
    out += big_endian ? "MM" : "II";
    u16(42);
    u32(8);
    const bool ifd0 = orientation >= 0;
    u16(ifd0 ? 1 : 0);
    if (ifd0) entry(orientation);
    u32(ifd1_orientation ? static_cast<std::uint32_t>(8 + 2 + (ifd0 ? 12 : 0) + 4) : 0);
    if (ifd1_orientation) {
        u16(1);
        entry(ifd1_orientation);
        u32(0);
    }
    return out;
}

// The JPEG with an APP1 segment holding `payload` right after SOI.
inline std::string with_app1(const std::string& jpeg, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += {static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

inline std::string exif_app1(const std::string& tiff) {
    return std::string("Exif\0\0", 6) + tiff;
}

// The JPEG with its SOF0 marker byte replaced by `marker` (C3, C9, ...).
inline std::string with_frame_marker(std::string jpeg, unsigned char marker) {
    const auto at = jpeg.find("\xFF\xC0");
    if (at != std::string::npos) jpeg[at + 1] = static_cast<char>(marker);
    return jpeg;
}

// The JPEG cut right after its frame segment.
inline std::string cut_after_frame(const std::string& jpeg) {
    const auto at = jpeg.find("\xFF\xC0");
    const std::size_t length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    return jpeg.substr(0, at + 2 + length);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace image_pdf_testing
