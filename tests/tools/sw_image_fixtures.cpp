// Writes the sample images of the images-to-PDF command test into a folder:
// b.jpg (RGB), a.png (half transparent), r6.jpg (400 × 300, EXIF
// orientation 6), bad.png (a PNG cut short), g.png (a GIF) and x.txt.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pdf/image_pdf_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sw-image-fixtures <folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    using namespace image_pdf_testing;
    put("b.jpg", desk_testing::jpeg(64, 48));
    put("a.png", png_rgba(20, 10, [](int x, int, std::uint8_t* p) {
            p[0] = 200, p[1] = 30, p[2] = 30, p[3] = x < 10 ? 255 : 0;
        }));
    put("r6.jpg", desk_testing::jpeg(400, 300, 6));
    put("bad.png", desk_testing::png(20, 10).substr(0, 40));
    put("g.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
    put("x.txt", "text");
    return 0;
}
