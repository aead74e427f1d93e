#include "pdf/image_pdf/decode.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <libexif/exif-data.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>

namespace pdf::image_pdf {

namespace {

constexpr std::uint64_t kMaxPixels = 64'000'000;
constexpr std::uint64_t kMaxDecodedBytes = 268'435'456;
constexpr long kDecoderMemory = 536'870'912;
constexpr std::uint32_t kMaxThumbWidth = 512;

const char* const kUnsupported =
    "Mac版ではJPEG・PNG画像を開けます。ほかの画像はPDFに変換してから開いてください。";

AppError too_large() {
    return AppError::general("画像が大きすぎます");
}

// RGBA pixels of a decoded image.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

enum class Format { Png, Jpeg, Other, Unknown };

Format guess_format(std::span<const std::uint8_t> b) {
    auto starts = [&](std::initializer_list<int> magic) {
        if (b.size() < magic.size()) return false;
        std::size_t i = 0;
        for (int m : magic) {
            if (m >= 0 && b[i] != m) return false;
            ++i;
        }
        return true;
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
    if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
    if (starts({'G', 'I', 'F', '8'}) || starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A}) ||
        starts({'B', 'M'}) || starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'}) ||
        starts({0x00, 0x00, 0x01, 0x00}) || starts({-1, -1, -1, -1, 'f', 't', 'y', 'p'}) ||
        starts({'8', 'B', 'P', 'S'}) || starts({'q', 'o', 'i', 'f'}))
        return Format::Other;
    return Format::Unknown;
}

Result<void> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width * height > kMaxPixels) return too_large();
    if (width * height * 4 > kMaxDecodedBytes) return too_large();
    return {};
}

// EXIF orientation 1-8 from an EXIF block (a JPEG's APP1, or a PNG's eXIf
// behind the "Exif" header); 1 when absent or unreadable.
int exif_orientation(const unsigned char* data, std::size_t size) {
    ExifData* exif = exif_data_new_from_data(data, static_cast<unsigned int>(size));
    if (!exif) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
        if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1) {
            int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
            if (value >= 1 && value <= 8) orientation = value;
        }
    }
    exif_data_unref(exif);
    return orientation;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Only trivially destructible locals live between setjmp and longjmp; the
// pixels belong to the caller's frame, which a longjmp never leaves.
bool jpeg_read(std::span<const std::uint8_t> bytes, Image& out, std::string& failure, bool& oversized) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_fail;
    error.message[0] = '\0';
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        failure = error.message;
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kDecoderMemory;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!check_size(info.image_width, info.image_height)) {
        oversized = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgba.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, int& orientation) {
    Image image;
    std::string failure;
    bool oversized = false;
    if (!jpeg_read(bytes, image, failure, oversized)) {
        if (oversized) return too_large();
        return AppError::general(failure);
    }
    orientation = exif_orientation(bytes.data(), bytes.size());
    return image;
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes, int& orientation) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        std::string text = png.message;
        png_image_free(&png);
        return AppError::general(text);
    }
    if (!check_size(png.width, png.height)) {
        png_image_free(&png);
        return too_large();
    }
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string text = png.message;
        png_image_free(&png);
        return AppError::general(text);
    }
    orientation = 1;
    // The eXIf chunk holds a bare TIFF block; libexif wants the "Exif" header.
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t size = (std::size_t(chunk[0]) << 24) | (std::size_t(chunk[1]) << 16) |
                                 (std::size_t(chunk[2]) << 8) | chunk[3];
        if (size > bytes.size() - at - 12) break;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "eXIf") {
            std::vector<unsigned char> block = {'E', 'x', 'i', 'f', 0, 0};
            block.insert(block.end(), chunk + 8, chunk + 8 + size);
            orientation = exif_orientation(block.data(), block.size());
            break;
        }
        if (type == "IEND") break;
        at += 12 + size;
    }
    return image;
}

// The eight EXIF cases: 2 mirrors, 3 turns by 180°, 4 flips, 5 transposes,
// 6 turns clockwise, 7 transverses, 8 turns anticlockwise.
Image oriented(Image in, int orientation) {
    if (orientation <= 1 || orientation > 8) return in;
    const bool swap = orientation >= 5;
    Image out;
    out.width = swap ? in.height : in.width;
    out.height = swap ? in.width : in.height;
    out.rgba.resize(in.rgba.size());
    const std::uint32_t w = in.width;
    const std::uint32_t h = in.height;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t ox = x;
            std::uint32_t oy = y;
            switch (orientation) {
                case 2:
                    ox = w - 1 - x;
                    break;
                case 3:
                    ox = w - 1 - x;
                    oy = h - 1 - y;
                    break;
                case 4:
                    oy = h - 1 - y;
                    break;
                case 5:
                    ox = y;
                    oy = x;
                    break;
                case 6:
                    ox = h - 1 - y;
                    oy = x;
                    break;
                case 7:
                    ox = h - 1 - y;
                    oy = w - 1 - x;
                    break;
                case 8:
                    ox = y;
                    oy = w - 1 - x;
                    break;
            }
            std::memcpy(&out.rgba[(static_cast<std::size_t>(oy) * out.width + ox) * 4],
                        &in.rgba[(static_cast<std::size_t>(y) * w + x) * 4], 4);
        }
    }
    return out;
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    Format format = guess_format(bytes);
    if (format == Format::Unknown) return AppError::general("The image format could not be determined");
    if (format == Format::Other) return AppError::general(kUnsupported);
    int orientation = 1;
    auto image = format == Format::Png ? decode_png(bytes, orientation) : decode_jpeg(bytes, orientation);
    if (!image) return image;
    return oriented(std::move(image).value(), orientation);
}

// Weights of a triangle filter along one axis, widened by the reduction
// ratio when shrinking.
struct Taps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `count[i]` weights per output sample, packed
    std::vector<std::size_t> offset;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
    const double ratio = static_cast<double>(in) / out;
    const double scale = std::max(ratio, 1.0);
    const double support = scale;
    for (std::uint32_t i = 0; i < out; ++i) {
        const double center = (i + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto right = static_cast<std::int64_t>(std::min<double>(in, std::ceil(center + support)));
        taps.start.push_back(static_cast<std::uint32_t>(left));
        taps.offset.push_back(taps.weights.size());
        double sum = 0;
        std::size_t first = taps.weights.size();
        for (std::int64_t j = left; j < right; ++j) {
            double d = std::abs((j + 0.5 - center) / scale);
            double w = d < 1 ? 1 - d : 0;
            taps.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum > 0)
            for (std::size_t k = first; k < taps.weights.size(); ++k)
                taps.weights[k] /= static_cast<float>(sum);
        taps.count.push_back(static_cast<std::uint32_t>(right - left));
    }
    return taps;
}

// Vertical pass into floats, then horizontal into bytes.
std::vector<std::uint8_t> resample(const Image& in, std::uint32_t w, std::uint32_t h) {
    const Taps vt = triangle_taps(in.height, h);
    std::vector<float> mid(static_cast<std::size_t>(in.width) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        float* row = &mid[static_cast<std::size_t>(y) * in.width * 4];
        for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
            const float weight = vt.weights[vt.offset[y] + k];
            const std::uint8_t* src = &in.rgba[static_cast<std::size_t>(vt.start[y] + k) * in.width * 4];
            for (std::size_t i = 0; i < static_cast<std::size_t>(in.width) * 4; ++i)
                row[i] += weight * src[i];
        }
    }
    const Taps ht = triangle_taps(in.width, w);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        const float* row = &mid[static_cast<std::size_t>(y) * in.width * 4];
        std::uint8_t* dst = &out[static_cast<std::size_t>(y) * w * 4];
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
                const float weight = ht.weights[ht.offset[x] + k];
                const float* px = &row[static_cast<std::size_t>(ht.start[x] + k) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += weight * px[c];
            }
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

void swap_red_blue(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace

Result<std::vector<std::uint8_t>> thumbnail_png(const Frame& frame) {
    std::vector<std::uint8_t> rgba = frame.bgra;
    swap_red_blue(rgba);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = frame.width;
    png.height = frame.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, rgba.data(), 0, nullptr)) {
        std::string text = png.message;
        png_image_free(&png);
        return AppError::general(text);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        std::string text = png.message;
        png_image_free(&png);
        return AppError::general(text);
    }
    out.resize(size);
    return out;
}

namespace decode {

Result<Frame> thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t width) {
    auto image = decode_image(bytes);
    if (!image) return std::move(image).error();
    const std::uint32_t target = std::clamp<std::uint32_t>(width, 1, kMaxThumbWidth);
    const double scale =
        std::min({static_cast<double>(target) / image->width, 2.0 * target / image->height, 1.0});
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image->width * scale));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image->height * scale));
    Frame frame;
    frame.width = w;
    frame.height = h;
    frame.bgra = w == image->width && h == image->height ? std::move(image->rgba) : resample(*image, w, h);
    swap_red_blue(frame.bgra);
    return frame;
}

}  // namespace decode

}  // namespace pdf::image_pdf
