// Writes the incremental writer's sample PDFs into a folder, one file per
// case: good/, encrypted/ and damaged/.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "pdf/update_fixtures.h"
#include "tools/cli/args.h"

int main(int argc, char** argv) {
    const cli::Syntax syntax("usage: sw-pdf-fixtures DIR", 1, 1, 1);
    const std::filesystem::path dir(cli::parse(syntax, argc, argv).plain[0]);
    try {
        // All three groups are built before the first folder is made, so an exception from a
        // builder leaves nothing on disk.
        for (auto [group, files] : {std::pair{"good", update_fixtures::good()},
                                    std::pair{"encrypted", update_fixtures::encrypted()},
                                    std::pair{"damaged", update_fixtures::damaged()}}) {
            // Folders that already exist are no error, so the tool can run again over the same
            // place and overwrite its files.
            std::filesystem::create_directories(dir / group);
            for (const auto& f : files) {
                std::ofstream out(dir / group / (f.name + ".pdf"), std::ios::binary);
                out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
                // Covers a failed open as well as a failed write. The throw ends the run at that
                // file, and those written earlier stay.
                if (!out) throw std::runtime_error("cannot write " + f.name);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "sw-pdf-fixtures: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
