// Small files made at test time: one-page PDFs of a given size, JPEGs from a
// pixel function (grey, RGB, CMYK/YCCK, an optional APP1 block), and JPEGs
// (with an EXIF orientation) and PNGs from a flat pattern.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <libexif/exif-data.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace desk_testing {

// A PDF from its objects' texts (object 1 the catalog), with a correct xref.
inline std::string pdf_of(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

// A one-page PDF with a page of `w` × `h` points and a small square on it.
inline std::string one_page_pdf(int w, int h) {
    return pdf_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
            "] /Contents 4 0 R >>",
        "<< /Length 24 >>\nstream\n0 0 1 rg 0 0 10 10 re f\nendstream",
    });
}

// Red on the left half, blue on the right; the top four rows are green.
inline std::vector<std::uint8_t> pattern_rgb(int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            if (y < 4) {
                p[1] = 255;
            } else if (x < w / 2) {
                p[0] = 255;
            } else {
                p[2] = 255;
            }
        }
    return rgb;
}

// An APP1 EXIF block ("Exif", two NULs, the TIFF data) with the orientation.
inline std::string exif_block(int orientation) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    unsigned char* data = nullptr;
    unsigned int length = 0;
    exif_data_save_data(exif, &data, &length);
    std::string out(reinterpret_cast<char*>(data), length);
    free(data);
    exif_entry_unref(entry);
    exif_data_unref(exif);
    return out;
}

// Sets R, G, B, A of pixel (x, y).
using Pixel = std::function<void(int x, int y, std::uint8_t* rgba)>;

// A JPEG of `components` 1 (grey, from R), 3 (RGB) or 4 (CMYK written as
// YCCK when `ycck`, Adobe-inverted as libjpeg writes it).
inline std::string jpeg_of(int w, int h, int components, const Pixel& pixel, bool ycck = false,
                           int quality = 95, const std::string& app1 = "") {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    if (components == 4) jpeg_set_colorspace(&info, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!app1.empty()) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned int>(app1.size()));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * components);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t p[4] = {0, 0, 0, 255};
            pixel(x, static_cast<int>(info.next_scanline), p);
            if (components == 4) {
                // Adobe's convention: the samples are stored inverted, so
                // the stored value is 255 - C = R (with K = 0).
                row[x * 4] = p[0], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[2], row[x * 4 + 3] = 255;
            } else {
                for (int c = 0; c < components; ++c) row[x * components + c] = p[c];
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    free(buffer);
    return out;
}

inline std::string jpeg(int w, int h, int orientation = 0, int quality = 90) {
    const std::vector<std::uint8_t> rgb = pattern_rgb(w, h);
    const Pixel pattern = [&](int x, int y, std::uint8_t* p) {
        std::memcpy(p, &rgb[(static_cast<std::size_t>(y) * w + x) * 3], 3);
    };
    return jpeg_of(w, h, 3, pattern, false, quality, orientation ? exif_block(orientation) : "");
}

inline std::string png(int w, int h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb = pattern_rgb(w, h);
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Width, height and colour type from a PNG's IHDR.
struct Ihdr {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = -1;
};
inline Ihdr ihdr(const std::vector<std::uint8_t>& png) {
    Ihdr out;
    if (png.size() < 26) return out;
    auto be = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
               (std::uint32_t(png[at + 2]) << 8) | png[at + 3];
    };
    out.width = be(16);
    out.height = be(20);
    out.bit_depth = png[24];
    out.colour_type = png[25];
    return out;
}

}  // namespace desk_testing
