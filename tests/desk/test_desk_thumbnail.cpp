// Card pictures: image scaling and orientation, PDF first pages with the
// real PDFium, the on-disk cache, and renders that wait in their own lane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "desk/image_fixtures.h"
#include "desk/thumbnail.h"
#include "files/save_fixture.h"
#include "pdf/image_pdf/decode.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace desk_testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The fixtures build their files as strings, while the decoder takes a vector of bytes.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(DeskImageDecode, ThumbnailSizes) {
    struct Case {
        int w, h;
        std::uint32_t width;
        std::uint32_t want_w, want_h;
    };
    // The width is capped at 512 and the height at twice the width, the ratio is kept, fractions
    // are cut and nothing is enlarged. 3000 × 2000 at 2000 becomes 512 × 341. 100 × 900 at 300
    // meets the height limit of 600, and 100 × 600 / 900 gives 66. A width of 0 still yields one
    // pixel, as neither side may drop to 0.
    const Case cases[] = {
        {3000, 2000, 300, 300, 200}, {3000, 2000, 2000, 512, 341},
        {100, 900, 300, 66, 600},    {40, 30, 300, 40, 30},
        {40, 30, 0, 1, 1},           {600, 4000, 512, 153, 1024},
    };
    for (const auto& c : cases) {
        auto frame = pdf::image_pdf::decode::thumbnail(bytes(jpeg(c.w, c.h)), c.width);
        ASSERT_TRUE(frame.ok()) << frame.error().to_string();
        EXPECT_EQ(frame->width, c.want_w) << c.w << "x" << c.h << " at " << c.width;
        EXPECT_EQ(frame->height, c.want_h) << c.w << "x" << c.h << " at " << c.width;
        // Four bytes per pixel with no padding at the row ends; the pixel offsets in the tests
        // below depend on that.
        EXPECT_EQ(frame->bgra.size(), std::size_t(c.want_w) * c.want_h * 4);
        EXPECT_EQ(frame->dpi_x, 96);
    }
}

TEST(DeskImageDecode, OrientationAndChannelOrder) {
    // Orientation 6 turns clockwise: 40 × 30 becomes 30 × 40, the green top
    // rows become the right columns.
    auto frame = pdf::image_pdf::decode::thumbnail(bytes(jpeg(40, 30, 6)), 512);
    ASSERT_TRUE(frame.ok());
    ASSERT_EQ(frame->width, 30u);
    ASSERT_EQ(frame->height, 40u);
    // Row 5, column 28 of a picture 30 wide, inside the right edge. The checks leave a margin of
    // 100 because JPEG colours are not exact.
    const std::uint8_t* right = &frame->bgra[(5 * 30 + 28) * 4];
    EXPECT_GT(right[1], right[0] + 100);  // green
    EXPECT_GT(right[1], right[2] + 100);
    const std::uint8_t* top_left = &frame->bgra[(1 * 30 + 1) * 4];
    EXPECT_GT(top_left[2], 200);  // red, as B G R A
    EXPECT_LT(top_left[0], 60);
    // The PNG holds R G B A again.
    auto png_bytes = pdf::image_pdf::thumbnail_png(*frame);
    ASSERT_TRUE(png_bytes.ok());
    // Colour type 6 at depth 8 is the PNG form with red, green, blue and alpha, so the encoder has
    // to swap red and blue.
    auto header = ihdr(*png_bytes);
    EXPECT_EQ(header.width, 30u);
    EXPECT_EQ(header.height, 40u);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 6);
    // Decoding the result must give identical bytes: PNG is lossless, the picture is too small to
    // be scaled, and it is already upright. A missed channel swap or an orientation applied twice
    // would show here.
    auto again = pdf::image_pdf::decode::thumbnail(*png_bytes, 512);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->bgra, frame->bgra);
    // A PNG source, shrunk.
    auto from_png = pdf::image_pdf::decode::thumbnail(bytes(png(300, 200)), 240);
    ASSERT_TRUE(from_png.ok());
    EXPECT_EQ(from_png->width, 240u);
    EXPECT_EQ(from_png->height, 160u);
}

// The checksum PNG requires for each chunk, worked bit by bit. 0u - (crc & 1) is all ones when the
// low bit is set and 0 otherwise, so the polynomial is mixed in without a branch.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG signature, an IHDR declaring the size and an empty IDAT.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    // PNG stores its integers with the highest byte first, whatever the machine's own order.
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Two 4-byte sizes and five single bytes make the 13 bytes of data declared below. The type
    // stays in front because the checksum covers type and data but not the length.
    std::string chunk = "IHDR" + be(w) + be(h) + std::string{8, 6, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + chunk + be(crc32(chunk)) + be(0) + "IDAT" +
           be(crc32("IDAT"));
}

TEST(DeskImageDecode, PngOrientationFromItsExifChunk) {
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string file = png(40, 30);
    // A PNG eXIf chunk holds the bare TIFF data, so the six bytes that precede it in a JPEG are
    // cut off.
    const std::string chunk = "eXIf" + exif_block(8).substr(6);
    // Offset 33 is just behind the header chunk: 8 signature bytes, then 4 for length, 4 for type,
    // 13 of data and 4 of checksum. The declared length leaves out the 4-byte type, hence the
    // subtraction.
    file.insert(33, be(static_cast<std::uint32_t>(chunk.size() - 4)) + chunk + be(crc32(chunk)));
    auto frame = pdf::image_pdf::decode::thumbnail(bytes(file), 512);
    ASSERT_TRUE(frame.ok()) << frame.error().to_string();
    EXPECT_EQ(frame->width, 30u);
    EXPECT_EQ(frame->height, 40u);
    // Turned anticlockwise: the green top rows become the left columns.
    const std::uint8_t* left = &frame->bgra[(5 * 30 + 1) * 4];
    // Exact values are possible here, since a PNG that is turned but not scaled keeps its colours.
    EXPECT_EQ(left[1], 255);
    EXPECT_EQ(left[2], 0);
}

TEST(DeskImageDecode, Refusals) {
    const std::string unsupported =
        "Linux版ではJPEG・PNG画像を開けます。ほかの画像はPDFに変換してから開いてください。";
    struct Case {
        std::string data;
        std::string text;
    };
    // Known but unsupported formats get the app's own message, and unrecognisable bytes get the
    // decoder's. The 9000 × 8000 header claims 72 million pixels and holds none, so the size has
    // to be refused from the header, before any pixels are read. The TIFF start needs its explicit
    // length to keep the NUL bytes.
    const Case cases[] = {
        {"GIF89a\x01\x00\x01\x00", unsupported},
        {std::string("II*\0\x08\0\0\0", 8), unsupported},
        {"random bytes that are no image", "The image format could not be determined"},
        {png_header(9000, 8000), "画像が大きすぎます"},
        {png_header(0, 10), ""},  // the library's own text
    };
    for (const auto& c : cases) {
        auto frame = pdf::image_pdf::decode::thumbnail(bytes(c.data), 240);
        ASSERT_FALSE(frame.ok()) << c.text;
        EXPECT_EQ(frame.error().code(), "general");
        // An empty text marks a case where only the failure and its code are checked.
        if (!c.text.empty()) {
            EXPECT_EQ(frame.error().to_string(), c.text);
        }
    }
}

const pdf::pdfium_backend::PdfiumState& engine() {
    const auto* pdfium = save_testing::real_validator()->pdfium();
    // A helper that returns a reference cannot use ASSERT, so it throws, and the test framework
    // reports the exception as a failure of the calling test.
    if (!pdfium) throw std::runtime_error("PDFium did not load");
    return *pdfium;
}

TEST(DeskThumbnail, WidthsAndPageShapes) {
    TempDir dir;
    write_file(dir / "tall.pdf", one_page_pdf(100, 200));
    write_file(dir / "taller.pdf", one_page_pdf(100, 300));
    write_file(dir / "wide.pdf", one_page_pdf(200, 100));
    struct Case {
        const char* file;
        std::uint32_t asked;
        std::uint32_t w, h;
    };
    // Requested widths are clamped to 64 through 1200, and the height may reach twice the width.
    // At 240 a 100 × 300 page would need a height of 720; it is held to 480, which leaves a width
    // of 160. Unlike images, pages are enlarged to the width asked for.
    const Case cases[] = {
        {"tall.pdf", 240, 240, 480}, {"taller.pdf", 240, 160, 480}, {"tall.pdf", 0, 64, 128},
        {"tall.pdf", 64, 64, 128},   {"wide.pdf", 1200, 1200, 600}, {"wide.pdf", 5000, 1200, 600},
    };
    for (const auto& c : cases) {
        // Clamping is a separate step before the request, so the width that goes into the cache
        // key is the clamped one.
        const std::uint32_t width = desk::clamp_width(c.asked);
        auto png = desk::thumbnail(engine(), dir / "thumbs", (dir / c.file).string(), width);
        ASSERT_TRUE(png.ok()) << png.error().to_string();
        auto header = ihdr(*png);
        EXPECT_EQ(header.width, c.w) << c.file << " at " << c.asked;
        EXPECT_EQ(header.height, c.h) << c.file << " at " << c.asked;
        EXPECT_EQ(header.colour_type, 6);
    }
}

TEST(DeskThumbnail, CacheKeysOnPathStampAndWidth) {
    TempDir dir;
    const fs::path pdf = dir / "Tall.PDF";
    write_file(pdf, one_page_pdf(100, 200));
    auto stamp = files::snapshot::stamp_of(pdf);
    ASSERT_TRUE(stamp.ok());
    // The key is put together by hand here instead of through cache_name, so a change to its
    // layout fails this test. Such a change would leave existing cache files unreachable.
    const std::string key =
        pdf.string() + "|" + std::to_string(stamp->size) + "|" + std::to_string(stamp->modifiedMs) + "|240";
    const fs::path cached = dir / "thumbs" / (files::snapshot::sha256_bytes(key).substr(0, 24) + ".png");
    auto first = desk::thumbnail(engine(), dir / "thumbs", pdf.string(), 240);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(fs::exists(cached));
    EXPECT_EQ(read_file(cached), std::string(first->begin(), first->end()));
    // Only the PNG stays in the folder: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "thumbs"), fs::directory_iterator()), 1);
    // The source rewritten with the same size and time: the cache answers.
    struct stat st {};
    ::stat(pdf.c_str(), &st);
    // The new content has the old length but is no PDF. A fresh render would fail, so a picture
    // can only come from the cache.
    write_file(pdf, std::string(st.st_size, 'x'));
    // Puts the old modification time back; with a new one the key would differ and the cache would
    // miss.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, pdf.c_str(), times, 0);
    auto hit = desk::thumbnail(engine(), dir / "thumbs", pdf.string(), 240);
    ASSERT_TRUE(hit.ok()) << hit.error().to_string();
    EXPECT_EQ(*hit, *first);
    // Whatever the file holds is trusted.
    write_file(cached, "\x89PNG made by hand");
    // A cache hit is returned as stored, without a look at its content.
    auto served = desk::thumbnail(engine(), dir / "thumbs", pdf.string(), 240);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(std::string(served->begin(), served->end()), "\x89PNG made by hand");
    // Another width is another entry; another letter case another file.
    write_file(dir / "tall.pdf", one_page_pdf(100, 200));
    ASSERT_TRUE(desk::thumbnail(engine(), dir / "thumbs", (dir / "tall.pdf").string(), 240).ok());
    ASSERT_TRUE(desk::thumbnail(engine(), dir / "thumbs", (dir / "tall.pdf").string(), 480).ok());
    // The three files are "Tall.PDF" at 240 and "tall.pdf" at 240 and 480.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "thumbs"), fs::directory_iterator()), 3);
}

TEST(DeskThumbnail, Failures) {
    TempDir dir;
    write_file(dir / "plain.pdf", one_page_pdf(100, 200));
    const std::string qpdf = "qpdf";
    // Needs the qpdf program on the search path. This makes a valid PDF without a single page, so
    // there is no first page to draw.
    ASSERT_EQ(std::system((qpdf + " --empty " + (dir / "empty.pdf").string()).c_str()), 0);
    // The user password "u" is needed to open this file, so the engine cannot load it without one.
    ASSERT_EQ(std::system((qpdf + " --encrypt u o 256 -- " + (dir / "plain.pdf").string() + " " +
                           (dir / "locked.pdf").string())
                              .c_str()),
              0);
    write_file(dir / "broken.pdf", "not a pdf");
    for (const char* name : {"empty.pdf", "locked.pdf", "broken.pdf"}) {
        auto png = desk::thumbnail(engine(), dir / "thumbs", (dir / name).string(), 240);
        ASSERT_FALSE(png.ok()) << name;
        EXPECT_EQ(png.error().code(), "pdf") << name;
    }
    auto gone = desk::thumbnail(engine(), dir / "thumbs", (dir / "gone.pdf").string(), 240);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), "io");
    // A failed request caches nothing.
    EXPECT_FALSE(fs::exists(dir / "thumbs"));

    // A file where the cache folder belongs fails every uncached request.
    write_file(dir / "blocked", "x");
    // The PDF itself renders without trouble, so the error comes from the path where the cache
    // folder should be.
    auto blocked = desk::thumbnail(engine(), dir / "blocked", (dir / "plain.pdf").string(), 240);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().code(), "io");

    // A cache file that cannot be written still answers the picture.
    auto stamp = files::snapshot::stamp_of(dir / "plain.pdf");
    // A directory at the exact path of the cache file can be neither read as a picture nor
    // replaced by one. The request must then render and return the result, unlike the case above,
    // where the cache folder itself is impossible.
    fs::create_directories(dir / "thumbs" / desk::cache_name((dir / "plain.pdf").string(), *stamp, 240));
    auto unwritable = desk::thumbnail(engine(), dir / "thumbs", (dir / "plain.pdf").string(), 240);
    ASSERT_TRUE(unwritable.ok()) << unwritable.error().to_string();
    EXPECT_EQ(ihdr(*unwritable).width, 240u);
}

TEST(DeskThumbnail, ImagesThroughTheCache) {
    TempDir dir;
    // Orientation 6 swaps the sides, so 300 × 200 comes out as 200 × 300, and the larger width
    // asked for does not enlarge it. The upper-case extension must still lead to the image
    // decoder.
    write_file(dir / "photo.JPG", jpeg(300, 200, 6));
    auto png = desk::thumbnail(engine(), dir / "thumbs", (dir / "photo.JPG").string(), 1200);
    ASSERT_TRUE(png.ok()) << png.error().to_string();
    EXPECT_EQ(ihdr(*png).width, 200u);
    EXPECT_EQ(ihdr(*png).height, 300u);
    // The extension only selects the image path; the content then decides, and the code is
    // "general" where an unreadable PDF gives "pdf".
    write_file(dir / "fake.png", "GIF89a");
    auto refused = desk::thumbnail(engine(), dir / "thumbs", (dir / "fake.png").string(), 240);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "general");
}

TEST(DeskThumbnail, RendersWaitingForTheEngineLeaveThePoolFree) {
    TempDir dir;
    write_file(dir / "a.pdf", one_page_pdf(100, 200));
    write_file(dir / "b.png", png(80, 60));
    app::runtime::Runtime runtime(1, 2);
    std::mutex mutex;
    std::condition_variable changed;
    int pdfs_done = 0;
    bool image_done = false;
    {
        // While the test holds the engine's lock, no PDF render can proceed.
        auto held = engine().lock();
        ASSERT_TRUE(held.ok());
        // Each request has its own width, 64 to 127, and so its own cache key; none can be
        // answered from another's file. If waiting renders occupied the shared workers, this many
        // would leave none for the image.
        for (int i = 0; i < 64; ++i) {
            desk::serve(runtime, engine(), dir / "thumbs", (dir / "a.pdf").string(), 64 + i,
                        [&](Result<desk::Bytes> png) {
                            EXPECT_TRUE(png.ok());
                            // The callbacks share these counters with the test thread, so each
                            // change is made under the mutex.
                            std::lock_guard lock(mutex);
                            ++pdfs_done;
                            changed.notify_all();
                        });
        }
        desk::serve(runtime, engine(), dir / "thumbs", (dir / "b.png").string(), 240,
                    [&](Result<desk::Bytes> png) {
                        EXPECT_TRUE(png.ok());
                        std::lock_guard lock(mutex);
                        image_done = true;
                        changed.notify_all();
                    });
        std::unique_lock lock(mutex);
        // The condition is tested before waiting, so an image that finished earlier is not missed.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return image_done; }));
        // Confirms that the image overtook the renders while all of them were still waiting.
        EXPECT_EQ(pdfs_done, 0);
    }
    // Leaving the block released the mutex first and then the engine, so the renders can run and
    // report. The callbacks refer to local variables, which is why the test waits here for all 64.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return pdfs_done == 64; }));
}

}  // namespace
