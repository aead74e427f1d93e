/*
 * Turns the bytes of a JPEG or PNG into tightly packed 8-bit RGBA, and back into PNG for a small
 * picture. The leading bytes pick the decoder, size checks run on the header before the pixel
 * buffer is sized, and the EXIF orientation is applied last, so callers get upright pixels.
 * libjpeg and libpng report fatal errors by longjmp; the two functions that call setjmp keep only
 * C state in their own frames and leave the cause in an Outcome, which becomes an AppError. Frames
 * and thumbnails build on that one decode and exchange red and blue at the end.
 */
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
#include <memory>
#include <string>

namespace pdf::image_pdf {

namespace decode {

// Reads only segment headers and decodes nothing. The `exif` span returned points into `b`, so the
// input bytes must outlive the result.
JpegMarkers jpeg_markers(std::span<const std::uint8_t> b) {
    JpegMarkers m;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return m;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return m;
        std::size_t p = at;
        while (p < b.size() && b[p] == 0xFF) ++p;  // fill bytes
        // The marker and its two length bytes must be present before they are read; this also
        // covers a run of fill bytes that reaches the end of the input.
        if (p + 3 > b.size()) return m;
        const int marker = b[p];
        if (marker == 0xD9) return m;
        if (marker == 0xDA) {
            m.reached_scan = true;
            return m;
        }
        const std::size_t length = (std::size_t(b[p + 1]) << 8) | b[p + 2];
        // The length counts its own two bytes but not the marker, so anything under 2 is malformed
        // and would make `length - 2` wrap around. A length of 16 leaves a payload of 14 bytes.
        if (length < 2 || length > b.size() - p - 1) return m;
        const auto payload = b.subspan(p + 3, length - 2);
        // C4, C8 and CC lie inside the start-of-frame range but are not frame headers: they define
        // Huffman tables, are reserved, and define arithmetic coding conditions.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Six bytes hold the precision, height, width and component count, in that order, height
        // before width. A later frame header overwrites an earlier one.
        if (frame && payload.size() >= 6) {
            m.frame_marker = marker;
            m.precision = payload[0];
            m.height = (std::uint32_t(payload[1]) << 8) | payload[2];
            m.width = (std::uint32_t(payload[3]) << 8) | payload[4];
            m.components = payload[5];
        }
        static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && m.exif.empty() && payload.size() >= sizeof kExif &&
            std::memcmp(payload.data(), kExif, sizeof kExif) == 0)
            m.exif = payload;
        // The length is counted from the byte after the marker. With the marker at offset 3 and a
        // length of 16, the next segment starts at 20.
        at = p + 1 + length;
    }
    return m;
}

// The value is returned unchecked; oriented() treats anything outside 2 to 8 as nothing to do.
int exif_orientation(std::span<const std::uint8_t> exif) {
    if (exif.empty()) return 1;
    std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif_data_new(), exif_data_unref);
    if (!data) return 1;
    // Following the EXIF standard strictly, libexif would add the entries it finds
    // missing, an Orientation of 1 among them.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The block must still carry its "Exif\0\0" header, because libexif looks for it. That is why
    // png_read puts one in front of the bare PNG chunk.
    exif_data_load_data(data.get(), exif.data(), static_cast<unsigned int>(exif.size()));
    // IFD 1 describes the embedded thumbnail, not the image.
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // A 16-bit value needs two bytes, so a shorter entry counts as no orientation. The byte order
    // comes from the TIFF header and may be either one.
    if (!entry || !entry->data || entry->size < 2) return 1;
    return exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
}

}  // namespace decode

namespace {

using decode::Image;

constexpr std::uint64_t kMaxPixels = 64'000'000;
// Tighter than the pixel limit only for deep samples: 64,000,000 pixels of 8-bit RGBA are
// 256,000,000 bytes and pass, while the same count at 16 bits per channel is 512,000,000 and does
// not.
constexpr std::uint64_t kMaxDecodedBytes = 268'435'456;
// Given to libjpeg as its memory target and to libpng as the largest allocation for a single
// chunk.
constexpr std::size_t kDecoderMemory = 536'870'912;
constexpr std::uint32_t kMaxThumbWidth = 512;

// Tells the user in Japanese that the Linux edition opens JPEG and PNG images and that others
// should be converted to PDF first. Used for formats that are recognised but not decoded.
const char* const kUnsupported =
    "Linux版ではJPEG・PNG画像を開けます。ほかの画像はPDFに変換してから開いてください。";

// Also the answer for an image with a side of 0, since fits() rejects both cases alike.
AppError too_large() {
    return AppError::general("画像が大きすぎます");
}

// Other is a known image format without a decoder here, Unknown is unrecognised data; image()
// gives each its own error text.
enum class Format { Png, Jpeg, Other, Unknown };

Format guess_format(std::span<const std::uint8_t> b) {
    // A negative entry matches any byte. It skips fields that vary from file to file, such as the
    // four size bytes between "RIFF" and "WEBP".
    auto starts = [&](std::initializer_list<int> magic) {
        if (b.size() < magic.size()) return false;
        std::size_t i = 0;
        for (int m : magic) {
            if (m >= 0 && b[i] != m) return false;
            ++i;
        }
        return true;
    };
    // The digit must be followed by white space, so that ordinary text beginning with "P1" is less
    // likely to be taken for an image.
    auto pnm = [&] {
        return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
               (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t');
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
    if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
    if (starts({'G', 'I', 'F', '8'}) || starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A}) ||
        starts({'B', 'M'}) || starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'}) ||
        starts({0x00, 0x00, 0x01, 0x00}) || starts({-1, -1, -1, -1, 'f', 't', 'y', 'p'}) || pnm() ||
        starts({'8', 'B', 'P', 'S'}) || starts({'q', 'o', 'i', 'f'}))
        return Format::Other;
    return Format::Unknown;
}

// The header checks, in 64 bits: no side 0, at most 64,000,000 pixels, at
// most 256 MiB of decoded samples.
bool fits(std::uint64_t width, std::uint64_t height, std::uint64_t decoded_bytes) {
    // Two 32-bit sides cannot overflow the 64-bit product. The byte count could wrap for enormous
    // sides, but the pixel limit has already refused those.
    return width != 0 && height != 0 && width * height <= kMaxPixels && decoded_bytes <= kMaxDecodedBytes;
}

// Where a failed decoder leaves its outcome. Everything here is owned by the
// caller's frame, which no longjmp leaves, so no C++ object is skipped.
struct Outcome {
    bool oversized = false;
    // libjpeg's format_message writes up to JMSG_LENGTH_MAX characters, so the buffer must never
    // be smaller than that.
    char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200] = {};
};

// `mgr` has to stay the first member: jpeg_fail gets a pointer to it and casts that back to the
// whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    Outcome* outcome;
};

// libjpeg requires error_exit not to return. The text is formatted before the jump because the
// landing code destroys the decoder.
void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->outcome->message);
    std::longjmp(error->jump, 1);
}

// Replaces the handler for warnings and trace messages, so damage that libjpeg only warns about
// does not stop the decode or print anything.
void jpeg_quiet(j_common_ptr, int) {}

// CMYK as Adobe writes it (APP14: every sample inverted) or plain, to RGBA.
void cmyk_to_rgba(const std::uint8_t* cmyk, std::uint8_t* rgba, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        // Both forms are brought to "255 = no ink", then each colour is scaled by black with
        // rounding. Values of 128 and 128 give (16384 + 127) / 255 = 64.
        const unsigned k = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? cmyk[c] : 255 - cmyk[c];
            rgba[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
        rgba[3] = 255;
    }
}

// The frame that calls setjmp holds only C structs; the pixels and the row
// scratch belong to the caller.
bool jpeg_read(std::span<const std::uint8_t> bytes, Image& out, std::vector<std::uint8_t>& scratch,
               Outcome& outcome) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_fail;
    error.mgr.emit_message = jpeg_quiet;
    error.outcome = &outcome;
    // Must be set before the first libjpeg call that can fail, since jpeg_fail jumps here.
    // Anything already written to `out` is left for the caller to discard.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Not a hard limit in libjpeg-turbo: the header checks carry the weight.
    info.mem->max_memory_to_use = kDecoderMemory;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const std::uint64_t w = info.image_width;
    const std::uint64_t h = info.image_height;
    // The component count from the header stands for bytes per pixel; taking at least 1 keeps the
    // byte count from dropping to 0.
    if (!fits(w, h, w * h * static_cast<std::uint64_t>(std::max(info.num_components, 1)))) {
        outcome.oversized = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so these images go
    // through cmyk_to_rgba row by row. Others are written as RGBA directly, with alpha 255.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool inverted = info.saw_Adobe_marker;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    if (cmyk) scratch.resize(static_cast<std::size_t>(out.width) * 4);
    // jpeg_read_scanlines advances output_scanline itself, so the destination row has to be worked
    // out before the call.
    while (info.output_scanline < info.output_height) {
        std::uint8_t* dst = out.rgba.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        JSAMPROW row = cmyk ? scratch.data() : dst;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) cmyk_to_rgba(scratch.data(), dst, out.width, inverted);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The header checks on IHDR itself, before libpng reads on: a file that
// declares a huge image and ends after its header is refused as too large,
// not as damaged. Rows are counted as stored (16-bit samples included).
bool png_header_fits(std::span<const std::uint8_t> b) {
    // 33 bytes are the signature (8), the chunk length and type (8), the IHDR data (13) and its
    // CRC (4). Anything shorter, or with another first chunk, passes on to libpng for its own
    // error.
    if (b.size() < 33 || std::memcmp(&b[12], "IHDR", 4) != 0) return true;  // libpng names the damage
    auto be32 = [&](std::size_t at) {
        return (std::uint64_t(b[at]) << 24) | (std::uint64_t(b[at + 1]) << 16) |
               (std::uint64_t(b[at + 2]) << 8) | b[at + 3];
    };
    const std::uint64_t w = be32(16);
    const std::uint64_t h = be32(20);
    const std::uint64_t depth = b[24];
    // Greyscale and palette images both store one sample per pixel, so they keep this value.
    std::uint64_t channels = 1;
    switch (b[25]) {
        case 2:
            channels = 3;
            break;
        case 4:
            channels = 2;
            break;
        case 6:
            channels = 4;
            break;
    }
    // Rows are rounded up to whole bytes: 10 pixels at 1 bit take (10 + 7) / 8 = 2 bytes.
    return fits(w, h, (w * channels * depth + 7) / 8 * h);
}

struct PngSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// One object serves as both libpng's error pointer and its read pointer, so it must live until the
// read struct is destroyed.
struct PngState {
    PngSource source;
    Outcome* outcome;
};

void png_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->outcome->message, sizeof state->outcome->message, "%s", message);
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// `at` never passes the end, so the subtraction cannot wrap. png_error does not return, so the
// copy runs only when enough bytes remain.
void png_read_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    PngSource& source = state->source;
    if (length > source.bytes.size() - source.at) png_error(png, "Read Error: the file ends early");
    std::memcpy(data, source.bytes.data() + source.at, length);
    source.at += length;
}

// As jpeg_read: C structs only in this frame. `exif` gets the eXIf chunk
// behind an "Exif\0\0" header.
bool png_read(std::span<const std::uint8_t> bytes, Image& out, std::vector<std::uint8_t>& exif,
              Outcome& outcome) {
    PngState state{{bytes, 0}, &outcome};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_quiet);
    if (!png) {
        std::snprintf(outcome.message, sizeof outcome.message, "%s", "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // `png` and `info` get their values before setjmp and are not changed after it, so both are
    // still defined when a jump lands here. A null `info` is accepted by the destroy call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (!info) png_error(png, "libpng could not start");
    // Lifts libpng's own limit on each side, so that a long narrow image is judged by fits()
    // instead.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, kDecoderMemory);
    png_set_read_fn(png, &state, png_read_bytes);
    png_read_info(png, info);
    const std::uint64_t w = png_get_image_width(png, info);
    const std::uint64_t h = png_get_image_height(png, info);
    if (!fits(w, h, static_cast<std::uint64_t>(png_get_rowbytes(png, info)) * h)) {
        outcome.oversized = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Together these four steps bring every colour type and depth to 8-bit RGBA: palettes, low
    // depths and transparency entries are expanded, 16 bits cut to 8, grey tripled, and opaque
    // alpha added where none exists. The buffer's four bytes per pixel depend on it.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Seven for an interlaced file, otherwise 1. Each pass goes over the same rows again, because
    // later passes fill in pixels that earlier ones left out.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < out.height; ++y)
            png_read_row(png, out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4, nullptr);
    // An eXIf chunk may follow the pixel data, so the rest of the file is read before asking for
    // it.
    png_read_end(png, info);
    png_uint_32 exif_size = 0;
    png_bytep exif_data = nullptr;
    if (png_get_eXIf_1(png, info, &exif_size, &exif_data) && exif_data) {
        // The chunk's bytes belong to `info`, so they are copied before the structs are destroyed.
        exif.assign({'E', 'x', 'i', 'f', 0, 0});
        exif.insert(exif.end(), exif_data, exif_data + exif_size);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

AppError failed(const Outcome& outcome) {
    if (outcome.oversized) return too_large();
    return AppError::general(outcome.message[0] ? outcome.message : "the image could not be decoded");
}

// The eight EXIF cases: 2 mirrors, 3 turns by 180°, 4 flips, 5 transposes,
// 6 turns clockwise, 7 transverses, 8 turns anticlockwise.
Image oriented(Image in, int orientation) {
    // Returned without touching a pixel. This also absorbs out-of-range values that a file may
    // declare.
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
            // (x, y) is the source pixel and (ox, oy) its place in the result. For orientation 6
            // on a 3 by 2 image the result is 2 by 3: the top left (0, 0) goes to (1, 0), the top
            // right, and (2, 1) goes to (0, 2).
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

// Weights of a triangle filter along one axis, widened by the reduction
// ratio when shrinking.
struct Taps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `count[i]` weights per output sample, packed
    std::vector<std::size_t> offset;
};

// For 4 samples reduced to 2, the ratio is 2 and output 0 is centred at 1.0. It covers inputs 0 to
// 2 with raw weights 0.75, 0.75 and 0.25, which are divided by their sum of 1.75.
Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
    const double ratio = static_cast<double>(in) / out;
    const double scale = std::max(ratio, 1.0);
    const double support = scale;
    for (std::uint32_t i = 0; i < out; ++i) {
        const double center = (i + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        // `right` is exclusive. Clamping both ends to the input shortens the window at the
        // borders.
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
        // Bringing the sum to 1 keeps the brightness even, also at the borders where part of the
        // window is cut off.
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
    // Holds the new height at the old width. It starts at zero because the weighted rows are added
    // into it.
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
            // Rounds to the nearest value; the clamp catches small float errors before the
            // narrowing cast, which would otherwise wrap.
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

// Its own inverse, so the same call turns RGBA into BGRA and back.
void swap_red_blue(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace

// Encodes twice: once without a buffer to learn the size, then into a buffer of that size. The
// frame must hold width * height * 4 bytes, as the row stride of 0 tells libpng that rows have no
// gaps.
Result<std::vector<std::uint8_t>> thumbnail_png(const Frame& frame) {
    std::vector<std::uint8_t> rgba = frame.bgra;
    swap_red_blue(rgba);
    png_image png;
    // libpng's simplified API requires the struct to be zeroed, apart from the version, before its
    // first use.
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
    // The second call writes back how many bytes it used, and the buffer is cut to that.
    out.resize(size);
    return out;
}

namespace decode {

// The format is judged by content alone, so a file name's extension plays no part.
Result<Image> image(std::span<const std::uint8_t> bytes) {
    const Format format = guess_format(bytes);
    if (format == Format::Unknown) return AppError::general("The image format could not be determined");
    if (format == Format::Other) return AppError::general(kUnsupported);
    Image decoded;
    Outcome outcome;
    int orientation = 1;
    if (format == Format::Jpeg) {
        // A side of 0 is refused here; libjpeg would only name the marker.
        const auto markers = jpeg_markers(bytes);
        if (markers.frame_marker && (markers.width == 0 || markers.height == 0)) return too_large();
        std::vector<std::uint8_t> scratch;
        if (!jpeg_read(bytes, decoded, scratch, outcome)) return failed(outcome);
        orientation = exif_orientation(markers.exif);
    } else {
        // Only PNG is left at this point, as the other formats returned above. The check comes
        // before libpng so that an oversized header is reported as such even when the rest is
        // missing.
        if (!png_header_fits(bytes)) return too_large();
        std::vector<std::uint8_t> exif;
        if (!png_read(bytes, decoded, exif, outcome)) return failed(outcome);
        orientation = exif_orientation(exif);
    }
    return oriented(std::move(decoded), orientation);
}

Result<std::vector<Frame>> frames(std::span<const std::uint8_t> bytes) {
    auto decoded = image(bytes);
    if (!decoded) return std::move(decoded).error();
    Frame frame;
    frame.width = decoded->width;
    frame.height = decoded->height;
    frame.bgra = std::move(decoded->rgba);
    swap_red_blue(frame.bgra);
    std::vector<Frame> out;
    out.push_back(std::move(frame));
    return out;
}

// Decodes at full size first, so the memory needed depends on the source image and not on `width`.
Result<Frame> thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t width) {
    // The qualifier is needed: the new variable hides the function of the same name within its own
    // initialiser.
    auto image = decode::image(bytes);
    if (!image) return std::move(image).error();
    const std::uint32_t target = std::clamp<std::uint32_t>(width, 1, kMaxThumbWidth);
    // The smallest ratio wins. For width 256, a 4096 by 2048 image is scaled by 1/16 to 256 by
    // 128, while a 1024 by 8192 one is held by the height limit of 512 and becomes 64 by 512.
    const double scale =
        std::min({static_cast<double>(target) / image->width, 2.0 * target / image->height, 1.0});
    // The cast drops the fraction, so a very thin image could reach 0: 1 by 4096 at width 256
    // scales to 0.125 by 512 and is kept at 1 by 512.
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image->width * scale));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image->height * scale));
    Frame frame;
    frame.width = w;
    frame.height = h;
    // An image that already fits hands over its pixels without filtering or copying.
    frame.bgra = w == image->width && h == image->height ? std::move(image->rgba) : resample(*image, w, h);
    swap_red_blue(frame.bgra);
    return frame;
}

}  // namespace decode

}  // namespace pdf::image_pdf
