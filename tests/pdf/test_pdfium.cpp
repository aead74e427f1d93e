#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "pdf/pdfium_backend.h"
#include "support/temp_dir.h"

namespace pb = pdf::pdfium_backend;

namespace {

std::filesystem::path real_library() { return pb::library_path(SW_BUILD_DIR); }

TEST(PdfiumLoad, LoadsTheBundledLibraryAndLogsItsPath) {
    std::vector<std::string> lines;
    logging::ScopedSink sink([&](logging::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    auto loaded = pb::init_pdfium(real_library());
    ASSERT_TRUE(loaded.engine) << loaded.error;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Loading PDFium from: " + real_library().string());
    EXPECT_TRUE(lines[0].ends_with("/resources/linux/libpdfium.so"));
    // Loading again shares the engine instead of initialising it twice.
    EXPECT_TRUE(pb::init_pdfium(real_library()).engine);
}

TEST(PdfiumLoad, FailuresGiveTheLoaderText) {
    testing_support::TempDir dir;
    struct Case {
        std::filesystem::path library;
        std::string names;  // what the loader's text must mention
    } cases[] = {
        {dir / "missing.so", "missing.so"},
        {"/usr/lib/x86_64-linux-gnu/libz.so", "FPDF_InitLibrary"},
    };
    for (const auto& c : cases) {
        auto loaded = pb::init_pdfium(c.library);
        EXPECT_FALSE(loaded.engine) << c.library;
        EXPECT_TRUE(loaded.error.starts_with("Failed to load PDFium: ")) << loaded.error;
        EXPECT_NE(loaded.error.find(c.names), std::string::npos) << loaded.error;
    }
}

}  // namespace
