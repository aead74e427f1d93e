// Renders page 1 of a PDF at 72 dpi in both renderers we ship against:
// poppler's pdftoppm and the back end's PDFium, with annotations drawn
// from their appearance streams. Pixel (x, y) is page point (x, 800 - y)
// for the 600 x 800 pages of these tests.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/pdfium_backend.h"
#include "support/temp_dir.h"

namespace render_check {

// rgb holds width * height * 3 bytes with no padding between rows; at and save both rely on that.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top-down

    // Does no range check of its own, so x and y must lie inside the image; count tests them
    // first.
    const unsigned char* at(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }

    // Pixels in the page-point box [x0, x1] x [y0, y1] that `ink` accepts.
    template <class Pred>
    int count(double x0, double y0, double x1, double y1, Pred ink, double page_height = 800) const {
        int n = 0;
        // Page y runs up and rows run down, so the top of the box comes first: y 700 to 760 on an
        // 800-point page is rows 40 to 100, both ends included. Parts of the box outside the image
        // are skipped before ink sees a pixel.
        for (int y = static_cast<int>(page_height - y1); y <= static_cast<int>(page_height - y0); ++y)
            for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); ++x)
                if (x >= 0 && y >= 0 && x < width && y < height && ink(at(x, y))) ++n;
        return n;
    }
    // All three channels must be low, so pure blue (0, 0, 255) is not dark, though not_white
    // counts it.
    int dark(double x0, double y0, double x1, double y1) const {
        return count(x0, y0, x1, y1,
                     [](const unsigned char* p) { return p[0] < 160 && p[1] < 160 && p[2] < 160; });
    }
    // One channel below 245 is enough, so a pale tint such as (204, 230, 255) counts while
    // near-white pixels do not.
    int not_white(double x0, double y0, double x1, double y1) const {
        return count(x0, y0, x1, y1,
                     [](const unsigned char* p) { return p[0] < 245 || p[1] < 245 || p[2] < 245; });
    }

    void save(const std::filesystem::path& file) const {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(width);
        img.height = static_cast<png_uint_32>(height);
        img.format = PNG_FORMAT_RGB;
        png_image_write_to_file(&img, file.c_str(), 0, rgb.data(), width * 3, nullptr);
    }
};

inline Image read_png(const std::filesystem::path& file) {
    png_image img{};
    // libpng refuses an image whose version is not set before the read begins.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.c_str()))
        throw std::runtime_error("cannot read " + file.string());
    // Set between the two read calls, this makes libpng convert any PNG to 3 bytes a pixel.
    // PNG_IMAGE_SIZE depends on it, so it must come before the resize.
    img.format = PNG_FORMAT_RGB;
    Image out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + file.string());
    return out;
}

inline Image poppler(const std::string& pdf) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "in.pdf", pdf);
    // With -singlefile the output is named plain out.png, without a page number, which is the name
    // read back below.
    const std::string cmd = "pdftoppm -r 72 -png -singlefile -f 1 -l 1 '" + (dir / "in.pdf").string() +
                            "' '" + (dir / "out").string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("pdftoppm failed");
    return read_png(dir / "out.png");
}

inline pdf::pdfium_backend::PdfiumState& engine() {
    // Loaded on the first call and shared by later ones. The state is never deleted, so no
    // destructor of it runs at exit. If loading throws, the next call tries again.
    static auto* state = [] {
        auto loaded = pdf::pdfium_backend::init_pdfium(pdf::pdfium_backend::library_path(SW_BUILD_DIR));
        if (!loaded.engine) throw std::runtime_error(loaded.error);
        return new pdf::pdfium_backend::PdfiumState(std::move(*loaded.engine));
    }();
    return *state;
}

inline Image pdfium(const std::string& pdf) {
    namespace pb = pdf::pdfium_backend;
    // The guard is held to the end of the function, so every PDFium call below runs under the
    // lock.
    auto guard = engine().lock();
    if (!guard) throw std::runtime_error(guard.error().to_string());
    const pb::PdfiumApi& api = guard->api();
    // PDFium reads from the caller's bytes without copying them, so pdf must outlive doc; each
    // path below closes doc before leaving.
    pb::Document doc = api.load_mem_document(pdf.data(), static_cast<int>(pdf.size()), nullptr);
    if (!doc) throw std::runtime_error("PDFium cannot open the document");
    pb::Page page = api.load_page(doc, 0);
    if (!page) {
        api.close_document(doc);
        throw std::runtime_error("PDFium cannot load page 1");
    }
    // Adding a half rounds to the nearest pixel: 599.9 points give 600, where a plain cast would
    // give 599.
    const int w = static_cast<int>(api.get_page_width(page) + 0.5);
    const int h = static_cast<int>(api.get_page_height(page) + 0.5);
    pb::Bitmap bitmap = api.bitmap_create(w, h, 0);
    Image out;
    if (bitmap) {
        // The page paints only its own marks, so without this white fill not_white would count
        // untouched background.
        api.bitmap_fill_rect(bitmap, 0, 0, w, h, 0xFFFFFFFFul);
        api.render_page_bitmap(bitmap, page, 0, 0, w, h, 0, pb::kRenderAnnotations);
        const auto* buf = static_cast<const unsigned char*>(api.bitmap_get_buffer(bitmap));
        const int stride = api.bitmap_get_stride(bitmap);
        out.width = w;
        out.height = h;
        out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are found by stride, which may be wider than w * 4. The bytes of a pixel
                // are blue, green, red and an unused one, so red and blue change places in the
                // copy.
                const unsigned char* p = buf + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
                unsigned char* q = &out.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
            }
        api.bitmap_destroy(bitmap);
    }
    api.close_page(page);
    api.close_document(doc);
    // Tested only after the page and the document are closed, so a failure here leaves neither
    // open.
    if (!bitmap) throw std::runtime_error("PDFium cannot make a bitmap");
    return out;
}

// Where to keep the pictures for a person to look at: SW_RENDER_OUT when set.
inline void keep(const Image& img, const std::string& name) {
    if (const char* dir = std::getenv("SW_RENDER_OUT")) {
        std::filesystem::create_directories(dir);
        img.save(std::filesystem::path(dir) / name);
    }
}

}  // namespace render_check
