#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pdf/qpdf.h"
#include "support/temp_dir.h"

using pdf::qpdf::Qpdf;

namespace {

TEST(QpdfBundled, FindsTheLinkedProgram) {
    auto qpdf = Qpdf::bundled(SW_BUILD_DIR);
    ASSERT_TRUE(qpdf);
    EXPECT_TRUE(qpdf->path().is_absolute());
    EXPECT_TRUE(qpdf->path().string().ends_with("/resources/linux/qpdf/bin/qpdf"));
}

TEST(QpdfBundled, OnlyARegularFileCounts) {
    testing_support::TempDir dir;
    auto bin = dir.path() / "resources" / "linux" / "qpdf" / "bin";
    std::filesystem::create_directories(bin);
    EXPECT_FALSE(Qpdf::bundled(dir.path()));  // nothing there

    std::filesystem::create_directory(bin / "qpdf");
    EXPECT_FALSE(Qpdf::bundled(dir.path()));  // a folder
    std::filesystem::remove(bin / "qpdf");

    std::filesystem::create_symlink(dir.path() / "nowhere", bin / "qpdf");
    EXPECT_FALSE(Qpdf::bundled(dir.path()));  // a dangling link
    std::filesystem::remove(bin / "qpdf");

    testing_support::write_file(dir.path() / "real", "#!/bin/sh\n");
    std::filesystem::create_symlink(dir.path() / "real", bin / "qpdf");
    EXPECT_TRUE(Qpdf::bundled(dir.path()));  // a link to a regular file
}

}  // namespace
