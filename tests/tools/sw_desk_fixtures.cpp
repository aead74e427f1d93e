// Writes the desk's sample files: `pdf W H OUT` (one empty page of W × H
// points) and `jpeg W H ORIENTATION OUT` (0: no EXIF block).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "desk/image_fixtures.h"

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    std::string data;
    const char* out = nullptr;
    if (kind == "pdf" && argc == 5) {
        data = desk_testing::one_page_pdf(std::atoi(argv[2]), std::atoi(argv[3]));
        out = argv[4];
    } else if (kind == "jpeg" && argc == 6) {
        data = desk_testing::jpeg(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
        out = argv[5];
    } else {
        std::cerr << "usage: sw-desk-fixtures pdf W H OUT | jpeg W H ORIENTATION OUT\n";
        return 2;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return file ? 0 : 1;
}
