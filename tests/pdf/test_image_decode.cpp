// The image decoder: format sniffing, the size limits (some under a small
// address-space limit), colour conversion, the eight EXIF orientations from
// JPEG APP1 and PNG eXIf, and thumbnail scaling.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "pdf/image_pdf/decode.h"
#include "pdf/image_pdf_fixtures.h"

namespace {

using namespace image_pdf_testing;
namespace decode = pdf::image_pdf::decode;

const char* const kLinuxText =
    "Linux版ではJPEG・PNG画像を開けます。ほかの画像はPDFに変換してから開いてください。";

std::string error_text(const std::string& file) {
    auto result = decode::image(bytes_of(file));
    return result ? std::string("(decoded)") : result.error().to_string();
}

TEST(ImageDecode, SniffRefusesOtherFormats) {
    const std::pair<const char*, std::string> cases[] = {
        {"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
        {"TIFF II", std::string("II*\0\x08\0\0\0", 8)},
        {"TIFF MM", std::string("MM\0*\0\0\0\x08", 8)},
        {"BMP", std::string("BM\x3a\0\0\0\0\0\0\0", 10)},
        {"WebP", std::string("RIFF\x1a\0\0\0WEBPVP8 ", 16)},
        {"ICO", std::string("\0\0\1\0\1\0\x10\x10", 8)},
        {"PNM", "P6\n1 1\n255\n\xff\xff\xff"},
        {"HEIF", std::string("\0\0\0\x18"
                             "ftypheic",
                             12)},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(error_text(file), kLinuxText) << name;

    std::mt19937 random(7);
    std::string noise(256, '\0');
    for (auto& c : noise) c = static_cast<char>(random() & 0x7F);
    EXPECT_EQ(error_text(noise), "The image format could not be determined");
    EXPECT_EQ(error_text(""), "The image format could not be determined");
}

// Runs `body` in a child whose address space is limited to what the process
// has mapped now plus `extra` bytes; true when the child exits 0.
bool in_small_child(std::size_t extra, const std::function<bool()>& body) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + extra;
        setrlimit(RLIMIT_AS, &limit);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ImageDecode, SizeLimitsFromTheHeaders) {
    // 72,000,000 pixels declared by a 60-byte file: refused without
    // allocating, so 64 MiB of room is plenty.
    EXPECT_TRUE(in_small_child(64u << 20, [] {
        return error_text(png_header_only(9000, 8000)) == "画像が大きすぎます" &&
               error_text(png_header_only(70000, 70000)) == "画像が大きすぎます" &&
               error_text(png_header_only(0x7fffffff, 0x7fffffff)) == "画像が大きすぎます";
    }));
    // 8000 × 8000 passes both checks: the failure is libpng's, for the
    // missing pixel data.
    const std::string passed = error_text(png_header_only(8000, 8000));
    EXPECT_NE(passed, "画像が大きすぎます");
    EXPECT_NE(passed, "(decoded)");
    // 16-bit RGBA at 6000 × 6000: 288,000,000 bytes of samples.
    EXPECT_EQ(error_text(png_header_only(6000, 6000, 6, 16)), "画像が大きすぎます");
    EXPECT_EQ(error_text(png_header_only(0, 10)), "画像が大きすぎます");
    EXPECT_EQ(error_text(png_header_only(10, 0)), "画像が大きすぎます");
    // A JPEG whose frame declares width 0.
    std::string jpeg = desk_testing::jpeg(8, 8);
    const auto sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 7] = jpeg[sof + 8] = 0;
    EXPECT_EQ(error_text(jpeg), "画像が大きすぎます");
}

TEST(ImageDecode, DamageGivesTheLibrarysText) {
    const std::string png =
        png_rgba(30, 20, [](int x, int y, std::uint8_t* p) { p[0] = x * 8, p[1] = y * 8; });
    const std::string jpeg = desk_testing::jpeg(30, 20);
    std::string flipped = png;
    flipped[flipped.size() - 20] ^= 0x55;  // inside IDAT: the CRC no longer matches
    for (const auto& file : {png.substr(0, 50), png.substr(0, png.size() - 16), flipped, jpeg.substr(0, 40),
                             jpeg.substr(0, 3)}) {
        auto result = decode::image(bytes_of(file));
        ASSERT_FALSE(result.ok());
        EXPECT_FALSE(result.error().to_string().empty());
        EXPECT_NE(result.error().to_string(), "画像が大きすぎます");
    }
}

TEST(ImageDecode, ColourConversions) {
    auto colour = [](int x, int, std::uint8_t* p) {
        p[0] = x < 8 ? 220 : 30, p[1] = x < 8 ? 40 : 200, p[2] = 90;
    };
    for (bool ycck : {false, true}) {
        auto image = decode::image(bytes_of(jpeg_of(16, 8, 4, colour, ycck)));
        ASSERT_TRUE(image.ok()) << image.error().to_string();
        ASSERT_EQ(image->width, 16u);
        const std::uint8_t* left = &image->rgba[(4 * 16 + 2) * 4];
        const std::uint8_t* right = &image->rgba[(4 * 16 + 13) * 4];
        EXPECT_NEAR(left[0], 220, 12) << "ycck " << ycck;
        EXPECT_NEAR(left[1], 40, 12);
        EXPECT_NEAR(right[0], 30, 12);
        EXPECT_NEAR(right[1], 200, 12);
        EXPECT_NEAR(right[2], 90, 12);
        EXPECT_EQ(right[3], 255);
    }
    // Grey, 16-bit and grey+alpha PNGs all come out as 8-bit RGBA.
    auto grey = decode::image(bytes_of(png_of(4, 4, 0, 16, [](int, int, std::uint8_t* p) { p[0] = 0x80; })));
    ASSERT_TRUE(grey.ok()) << grey.error().to_string();
    EXPECT_EQ(std::vector<std::uint8_t>(grey->rgba.begin(), grey->rgba.begin() + 4),
              (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 255}));
    auto frames = decode::frames(
        bytes_of(png_rgba(2, 1, [](int, int, std::uint8_t* p) { p[0] = 10, p[2] = 30, p[3] = 7; })));
    ASSERT_TRUE(frames.ok());
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].bgra, (std::vector<std::uint8_t>{30, 0, 10, 7, 30, 0, 10, 7}));
    EXPECT_EQ((*frames)[0].dpi_x, 96);
    EXPECT_EQ((*frames)[0].dpi_y, 96);
}

// A 3 × 2 image with grey corners 0 (top left), 85 (top right), 170 (bottom
// left), 255 (bottom right): grey survives JPEG's chroma subsampling.
const std::uint8_t kCorner[4] = {0, 85, 170, 255};
void corners(int x, int y, std::uint8_t* p) {
    std::uint8_t v = 128;
    if (x != 1) v = kCorner[(y ? 2 : 0) + (x ? 1 : 0)];
    p[0] = p[1] = p[2] = v;
}

TEST(ImageDecode, EightOrientations) {
    // Where the stored top-left and top-right corners are shown (0 TL, 1 TR,
    // 2 BL, 3 BR).
    const int where[9][2] = {{}, {0, 1}, {1, 0}, {3, 2}, {2, 3}, {0, 2}, {1, 3}, {3, 1}, {2, 0}};
    const std::string jpeg = jpeg_of(3, 2, 3, corners, false, 100);
    for (int orientation = 0; orientation <= 9; ++orientation) {
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " form " + std::to_string(form));
            const std::string file =
                form == 2 ? png_of(3, 2, 6, 8, corners, tiff_orientation(orientation, true))
                          : with_app1(jpeg, exif_app1(tiff_orientation(orientation, form == 1)));
            auto image = decode::image(bytes_of(file));
            ASSERT_TRUE(image.ok()) << image.error().to_string();
            const bool turned = orientation >= 5 && orientation <= 8;
            ASSERT_EQ(image->width, turned ? 2u : 3u);
            ASSERT_EQ(image->height, turned ? 3u : 2u);
            auto at = [&](int corner) {
                const std::uint32_t x = corner % 2 ? image->width - 1 : 0;
                const std::uint32_t y = corner / 2 ? image->height - 1 : 0;
                return image->rgba[(y * image->width + x) * 4];
            };
            const int o = orientation >= 1 && orientation <= 8 ? orientation : 1;
            EXPECT_NEAR(at(where[o][0]), kCorner[0], 10);
            EXPECT_NEAR(at(where[o][1]), kCorner[1], 10);
        }
    }
}

TEST(ImageDecode, OrientationFromDamagedOrMisplacedExif) {
    using decode::exif_orientation;
    auto of = [](const std::string& block) { return exif_orientation(bytes_of(block)); };
    const std::string good = exif_app1(tiff_orientation(6, false));
    ASSERT_EQ(of(good), 6);
    EXPECT_EQ(of(exif_app1(tiff_orientation(6, true))), 6);
    // Entry count 0xFFFF with no entry behind it.
    EXPECT_EQ(of(exif_app1(std::string("II*\0\x08\0\0\0\xff\xff\0\0\0\0\0\0", 16))), 1);
    // IFD 0 past the end of the block.
    EXPECT_EQ(of(exif_app1(std::string("II*\0\xf0\0\0\0\x01\0", 10))), 1);
    // The block cut inside the Orientation entry.
    EXPECT_EQ(of(good.substr(0, 20)), 1);
    EXPECT_EQ(of(good.substr(0, 7)), 1);
    EXPECT_EQ(of(""), 1);
    // Only the thumbnail's IFD 1 declares a turn.
    EXPECT_EQ(of(exif_app1(tiff_orientation(-1, false, 6))), 1);
    // Values outside 1-8 are answered as stored.
    EXPECT_EQ(of(exif_app1(tiff_orientation(9, false))), 9);

    // A JPEG whose APP1 segment claims more bytes than the file has decodes
    // (libjpeg's own view) or fails, but never turns or crashes.
    std::string cut = with_app1(desk_testing::jpeg(3, 2), good);
    cut[4] = static_cast<char>(0xF0);
    auto image = decode::image(bytes_of(cut));
    if (image) {
        EXPECT_EQ(image->width, 3u);
    }
    EXPECT_FALSE(decode::jpeg_markers(bytes_of(cut)).reached_scan);
}

TEST(ImageDecode, JpegMarkerWalk) {
    const std::string jpeg = with_app1(desk_testing::jpeg(40, 30), exif_app1(tiff_orientation(3, true)));
    const auto bytes = bytes_of(jpeg);
    auto m = decode::jpeg_markers(bytes);
    EXPECT_TRUE(m.reached_scan);
    EXPECT_EQ(m.frame_marker, 0xC0);
    EXPECT_EQ(m.precision, 8);
    EXPECT_EQ(m.width, 40u);
    EXPECT_EQ(m.height, 30u);
    EXPECT_EQ(m.components, 3);
    EXPECT_EQ(decode::exif_orientation(m.exif), 3);
    // Fill bytes before a marker are skipped.
    std::string filled = jpeg.substr(0, 2) + "\xFF\xFF" + jpeg.substr(2);
    EXPECT_TRUE(decode::jpeg_markers(bytes_of(filled)).reached_scan);
    // Cut after the frame: the frame is known, the scan is not reached.
    auto cut = decode::jpeg_markers(bytes_of(cut_after_frame(jpeg)));
    EXPECT_EQ(cut.frame_marker, 0xC0);
    EXPECT_FALSE(cut.reached_scan);
    // A stray byte where a marker belongs.
    std::string stray = jpeg;
    stray[2] = 0x00;
    EXPECT_FALSE(decode::jpeg_markers(bytes_of(stray)).reached_scan);
}

std::string flat(int w, int h) {
    return png_rgba(w, h, [](int, int, std::uint8_t* p) { p[0] = 40, p[1] = 120, p[2] = 200; });
}

TEST(Thumbnail, SizesAndPixels) {
    struct Case {
        int w, h;
        std::uint32_t width, want_w, want_h;
    };
    const Case cases[] = {
        {3000, 2000, 300, 300, 200}, {3000, 2000, 2000, 512, 341}, {100, 900, 300, 66, 600},
        {40, 30, 300, 40, 30},       {3000, 2000, 0, 1, 1},        {5, 4000, 512, 1, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.width));
        auto frame = decode::thumbnail(bytes_of(flat(c.w, c.h)), c.width);
        ASSERT_TRUE(frame.ok()) << frame.error().to_string();
        EXPECT_EQ(frame->width, c.want_w);
        EXPECT_EQ(frame->height, c.want_h);
        ASSERT_EQ(frame->bgra.size(), std::size_t(c.want_w) * c.want_h * 4);
        // A uniform image stays uniform through the filter (BGRA order).
        for (std::size_t i = 0; i < frame->bgra.size(); i += 4) {
            ASSERT_EQ(frame->bgra[i], 200);
            ASSERT_EQ(frame->bgra[i + 1], 120);
            ASSERT_EQ(frame->bgra[i + 2], 40);
            ASSERT_EQ(frame->bgra[i + 3], 255);
        }
    }
}

TEST(Thumbnail, PngRoundTrip) {
    auto frame = decode::thumbnail(
        bytes_of(png_rgba(
            7, 5, [](int x, int y, std::uint8_t* p) { p[0] = x * 30, p[1] = y * 50, p[2] = 9, p[3] = 200; })),
        300);
    ASSERT_TRUE(frame.ok());
    auto png = pdf::image_pdf::thumbnail_png(*frame);
    ASSERT_TRUE(png.ok());
    auto again = decode::image(*png);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(again->width, frame->width);
    EXPECT_EQ(again->height, frame->height);
    std::vector<std::uint8_t> bgra = again->rgba;
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    EXPECT_EQ(bgra, frame->bgra);
}

}  // namespace
