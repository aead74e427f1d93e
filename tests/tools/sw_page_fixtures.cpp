// Writes the page-operation samples into a folder: A.pdf (A1-A3 on A4),
// B.pdf (B1-B2 on Letter) and Reports/May.pdf (12 pages).
#include <filesystem>
#include <iostream>

#include "pdf/page_fixtures.h"
#include "tools/cli/args.h"

int main(int argc, char** argv) {
    const cli::Syntax syntax("usage: sw-page-fixtures DIR", 1, 1, 1);
    const std::filesystem::path dir(cli::parse(syntax, argc, argv).plain[0]);
    std::error_code ec;
    std::filesystem::create_directories(dir / "Reports", ec);
    if (ec) {
        std::cerr << "sw-page-fixtures: " << ec.message() << "\n";
        return 1;
    }
    page_fixtures::write_bytes(dir / "A.pdf", page_fixtures::labelled_pdf("A", 3, 595.28, 841.89));
    page_fixtures::write_bytes(dir / "B.pdf", page_fixtures::labelled_pdf("B", 2, 612, 792));
    page_fixtures::write_bytes(dir / "Reports" / "May.pdf", page_fixtures::labelled_pdf("M", 12, 612, 792));
    return 0;
}
