// Images as PDF pages: which paths are images, the JPEG pass-through and
// its limits, decoded pixels as RGB, grey or 1-bit samples with a soft
// mask, page sizes and matrices, and whole documents read back with qpdf.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/image_pdf.h"
#include "pdf/image_pdf_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace image_pdf_testing;
using pdf::image_pdf::read_image;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ImagePdf, IsImageTable) {
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true},    {"a.JPEG", true}, {"/x/a.Jpe", true},   {"e.JFIF", true},    {"p.png", true},
        {"dir.png/", true}, {"a.gif", false}, {"a.png.zip", false}, {".png", false},     {"/x/.png", false},
        {"png", false},     {"a.", false},    {"", false},          {"a.jpg/..", false}, {"a.pn g", false},
        {"/a.b/c", false},  {"a.tif", false}, {"a.heic", false},
    };
    for (auto [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(pdf::image_pdf::is_image(path), want);
    }
}

// The one page image of `file`, written to a temporary folder and read.
pdf::image_pdf::PageImage page_of(const std::string& file) {
    TempDir dir;
    write_file(dir / "i.img", file);
    auto pages = read_image((dir / "i.img").string());
    EXPECT_TRUE(pages.ok()) << pages.error().to_string();
    EXPECT_EQ(pages->size(), 1u);
    return std::move(pages->front());
}

TEST(ImagePdf, PassThroughKeepsTheBytesAndTurnsThePage) {
    const std::string file = with_app1(desk_testing::jpeg(400, 300), exif_app1(tiff_orientation(6, false)));
    auto page = page_of(file);
    EXPECT_EQ(page.image.filter, "/DCTDecode");
    EXPECT_EQ(page.image.colour_space, "/DeviceRGB");
    EXPECT_EQ(page.image.data, bytes_of(file));
    EXPECT_EQ(page.orientation, 6);
    EXPECT_EQ(page.width, 400u);
    EXPECT_EQ(page.shown_width, 300u);
    EXPECT_EQ(page.shown_height, 400u);
    const auto size = pdf::image_pdf::page_size(page.shown_width, page.shown_height);
    EXPECT_EQ(pdf::image_pdf::page_content(page.orientation, size),
              "q 0.0000 -793.3333 595.0000 0.0000 0.0000 793.3333 cm /Im0 Do Q");
    // Grey JPEGs pass too.
    EXPECT_EQ(page_of(jpeg_of(8, 8, 1, [](int, int, std::uint8_t* p) { p[0] = 90; })).image.colour_space,
              "/DeviceGray");
}

TEST(ImagePdf, WhatReadersCannotDrawIsDecoded) {
    const std::string plain = desk_testing::jpeg(40, 30);
    auto red = [](int, int, std::uint8_t* p) { p[0] = 200; };
    struct Case {
        const char* what;
        std::string file;
    };
    const Case decoded[] = {
        {"CMYK", jpeg_of(16, 16, 4, red)},
        {"orientation 2", with_app1(plain, exif_app1(tiff_orientation(2, true)))},
        {"orientation 0", with_app1(plain, exif_app1(tiff_orientation(0, true)))},
        {"orientation 9", with_app1(plain, exif_app1(tiff_orientation(9, true)))},
    };
    for (const auto& c : decoded) {
        SCOPED_TRACE(c.what);
        auto page = page_of(c.file);
        EXPECT_EQ(page.image.filter, "/FlateDecode");
        EXPECT_EQ(page.image.colour_space, "/DeviceRGB");
        EXPECT_EQ(page.orientation, 1);
    }
    // Lossless, arithmetic and a file cut after its frame: never DCT. What
    // libjpeg cannot decode is an error, to be listed as skipped.
    const std::pair<const char*, std::string> never[] = {
        {"SOF3", with_frame_marker(plain, 0xC3)},
        {"SOF9", with_frame_marker(plain, 0xC9)},
        {"SOF5", with_frame_marker(plain, 0xC5)},
        {"cut after SOF", cut_after_frame(plain)},
    };
    for (const auto& [what, file] : never) {
        SCOPED_TRACE(what);
        TempDir dir;
        write_file(dir / "i.jpg", file);
        auto pages = read_image((dir / "i.jpg").string());
        if (pages) {
            EXPECT_EQ(pages->front().image.filter, "/FlateDecode");
        }
    }
}

pdf::image_pdf::Frame frame_of(int w, int h, const Pixel& pixel) {
    pdf::image_pdf::Frame frame;
    frame.width = w;
    frame.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t p[4] = {0, 0, 0, 255};
            pixel(x, y, p);
            frame.bgra.insert(frame.bgra.end(), {p[2], p[1], p[0], p[3]});
        }
    return frame;
}

TEST(ImagePdf, PixelsChooseTheirSamples) {
    using pdf::image_pdf::pixels_to_image;
    auto bw = [](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0; };
    auto one_grey = [&](int x, int y, std::uint8_t* p) {
        bw(x, y, p);
        if (x == 3 && y == 2) p[0] = p[1] = p[2] = 128;
    };
    struct Case {
        const char* what;
        Pixel pixel;
        const char* colour_space;
        int bits;
        bool smask;
    };
    const Case cases[] = {
        {"black and white", bw, "/DeviceGray", 1, false},
        {"one grey pixel", one_grey, "/DeviceGray", 8, false},
        {"colour", [](int, int, std::uint8_t* p) { p[0] = 1, p[1] = 2, p[2] = 3; }, "/DeviceRGB", 8, false},
        {"one transparent pixel",
         [&](int x, int y, std::uint8_t* p) { bw(x, y, p), p[3] = x == 0 && y == 0 ? 0 : 255; },
         "/DeviceGray", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto page = pixels_to_image(frame_of(10, 3, c.pixel));
        EXPECT_EQ(page.image.colour_space, c.colour_space);
        EXPECT_EQ(page.image.bits, c.bits);
        EXPECT_EQ(page.smask.has_value(), c.smask);
        EXPECT_EQ(page.image.filter, "/FlateDecode");
    }
    // 1-bit rows are (w + 7) / 8 bytes, most significant bit first, set = white.
    auto page = pixels_to_image(frame_of(
        10, 2, [](int x, int, std::uint8_t* p) { p[0] = p[1] = p[2] = x == 0 || x == 9 ? 255 : 0; }));
    std::vector<std::uint8_t> raw(4);
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &size, page.image.data.data(), page.image.data.size()), Z_OK);
    EXPECT_EQ(raw, (std::vector<std::uint8_t>{0x80, 0x40, 0x80, 0x40}));
}

TEST(ImagePdf, PageSizes) {
    struct Case {
        std::uint32_t w, h;
        float pw, ph;
    };
    const Case cases[] = {
        {100, 100, 595, 595}, {3000, 4000, 595, 793.3333f}, {4000, 3000, 793.3333f, 595}, {1, 5000, 1, 842},
        {5000, 1, 842, 1},
    };
    for (const auto& c : cases) {
        const auto size = pdf::image_pdf::page_size(c.w, c.h);
        EXPECT_NEAR(size.width, c.pw, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(size.height, c.ph, 1e-3) << c.w << "x" << c.h;
    }
    const pdf::image_pdf::PageSize size{595, 842};
    EXPECT_EQ(pdf::image_pdf::page_content(1, size),
              "q 595.0000 0.0000 0.0000 842.0000 0.0000 0.0000 cm /Im0 Do Q");
    EXPECT_EQ(pdf::image_pdf::page_content(3, size),
              "q -595.0000 0.0000 0.0000 -842.0000 595.0000 842.0000 cm /Im0 Do Q");
    EXPECT_EQ(pdf::image_pdf::page_content(8, size),
              "q 0.0000 842.0000 -595.0000 0.0000 595.0000 0.0000 cm /Im0 Do Q");
}

TEST(ImagePdf, DocumentOfGoodAndBadFiles) {
    TempDir dir;
    const std::string jpeg = with_app1(desk_testing::jpeg(400, 300), exif_app1(tiff_orientation(6, true)));
    write_file(dir / "b.jpg", jpeg);
    write_file(dir / "bad.png", desk_testing::png(20, 10).substr(0, 40));
    write_file(dir / "a.png",
               png_rgba(20, 10, [](int x, int, std::uint8_t* p) { p[0] = 200, p[3] = x < 5 ? 0 : 255; }));
    auto made = pdf::image_pdf::images_to_pdf({(dir / "b.jpg").string(), (dir / "bad.png").string(),
                                               (dir / "a.png").string(), (dir / "none.png").string()});
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    EXPECT_EQ(made->report.images, 2u);
    EXPECT_EQ(made->report.pages, 2u);
    ASSERT_EQ(made->report.skipped.size(), 2u);
    EXPECT_EQ(made->report.skipped[0].rfind("bad.png：", 0), 0u) << made->report.skipped[0];
    EXPECT_GT(made->report.skipped[0].size(), std::string("bad.png：").size());
    EXPECT_EQ(made->report.skipped[1].rfind("none.png：", 0), 0u) << made->report.skipped[1];
    EXPECT_EQ(pdf::image_pdf::to_json(made->report).dump().substr(0, 30),
              R"({"images":2,"pages":2,"skipped)");

    QPDF pdf;
    pdf.processMemoryFile("images", reinterpret_cast<const char*>(made->bytes.data()), made->bytes.size());
    EXPECT_EQ(pdf.getPDFVersion(), "1.7");
    auto pages = pdf.getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    auto image = pages[0].getKey("/Resources").getKey("/XObject").getKey("/Im0");
    EXPECT_EQ(image.getDict().getKey("/Filter").getName(), "/DCTDecode");
    auto raw = image.getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), jpeg);
    auto content = pages[0].getKey("/Contents").getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->getBuffer()), content->getSize()),
              "q 0.0000 -793.3333 595.0000 0.0000 0.0000 793.3333 cm /Im0 Do Q");
    EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 595 793.3333 ]");
    auto png = pages[1].getKey("/Resources").getKey("/XObject").getKey("/Im0");
    EXPECT_TRUE(png.getDict().getKey("/SMask").isStream());
    EXPECT_EQ(png.getDict().getKey("/ColorSpace").getName(), "/DeviceRGB");
    EXPECT_EQ(pages[1].getKey("/Parent").getKey("/Type").getName(), "/Pages");
}

TEST(ImagePdf, NoPageIsAnError) {
    auto empty = pdf::image_pdf::images_to_pdf({});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().to_string(), "画像がありません");
    TempDir dir;
    write_file(dir / "g.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
    write_file(dir / "n.jpg", "not an image");
    auto none = pdf::image_pdf::images_to_pdf({(dir / "g.png").string(), (dir / "n.jpg").string()});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().to_string(),
              "g.png：Linux版ではJPEG・PNG画像を開けます。ほかの画像はPDFに変換してから開いてください。\n"
              "n.jpg：The image format could not be determined");
}

}  // namespace
