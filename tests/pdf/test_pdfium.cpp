/*
 * Exercises loading the PDFium library, counting pages and locking the engine. The load tests call
 * init_pdfium directly, while the fixture tests get their engine from load(), which turns a failed
 * load into an exception, and run it on sample PDFs tied to a temporary folder. The later tests
 * follow the lock: other threads wait for it, a second request on the same thread is refused, a
 * failed call gives it back, and an exception thrown while it is held makes later calls fail.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "pdf/fixtures.h"
#include "pdf/pdfium_backend.h"
#include "support/temp_dir.h"

namespace pb = pdf::pdfium_backend;

namespace {

std::filesystem::path real_library() {
    return pb::library_path(SW_BUILD_DIR);
}

pb::PdfiumState load() {
    auto loaded = pb::init_pdfium(real_library());
    if (!loaded.engine) throw std::runtime_error(loaded.error);
    // The engine is moved out of the result, so the check above has to come first: dereferencing
    // an empty result would be undefined.
    return std::move(*loaded.engine);
}

TEST(PdfiumLoad, LoadsTheBundledLibraryAndLogsItsPath) {
    std::vector<std::string> lines;
    // The sink captures lines by reference, so lines must be declared first in order to outlive
    // it.
    logging::ScopedSink sink(
        [&](logging::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    auto loaded = pb::init_pdfium(real_library());
    ASSERT_TRUE(loaded.engine) << loaded.error;
    // The count is taken before the second load below, so it covers the first load alone.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Loading PDFium from: " + real_library().string());
    EXPECT_TRUE(lines[0].ends_with("/resources/linux/libpdfium.so"));
    // Loading again shares the engine instead of initialising it twice.
    EXPECT_TRUE(pb::init_pdfium(real_library()).engine);
}

TEST(PdfiumLoad, FailuresGiveTheLoaderText) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "garbage.so", "not a library");
    // The cases fail at different stages: no file, a file that is no library, and a real library
    // without PDFium's entry point. The last one opens, so its error must name the missing symbol,
    // not the file.
    struct Case {
        std::filesystem::path library;
        std::string names;  // what the loader's text must mention
    } cases[] = {
        {dir / "missing.so", "missing.so"},
        {dir / "garbage.so", "garbage.so"},
        {"/usr/lib/x86_64-linux-gnu/libz.so", "FPDF_InitLibrary"},
    };
    for (const auto& c : cases) {
        auto loaded = pb::init_pdfium(c.library);
        EXPECT_FALSE(loaded.engine) << c.library;
        EXPECT_TRUE(loaded.error.starts_with("Failed to load PDFium: ")) << loaded.error;
        EXPECT_NE(loaded.error.find(c.names), std::string::npos) << loaded.error;
    }
}

// Codes 1 to 6 must have a text of their own; an unknown code such as 99 falls back to its number.
TEST(PdfiumOpenFailure, CodesHaveShortTexts) {
    EXPECT_EQ(pb::open_failure_text(4), "PDFiumで開けません: password required or incorrect");
    EXPECT_EQ(pb::open_failure_text(3), "PDFiumで開けません: not a PDF file or damaged");
    for (unsigned long code = 1; code <= 6; ++code)
        EXPECT_EQ(pb::open_failure_text(code).find("error code"), std::string::npos) << code;
    EXPECT_EQ(pb::open_failure_text(99), "PDFiumで開けません: error code 99");
}

class PdfiumEngine : public ::testing::Test {
  protected:
    testing_support::TempDir dir_;
    pdf_fixtures::Pdfs pdfs_{dir_.path()};
    // Members are built in declaration order: the folder, then the PDFs that take its path, then
    // the engine.
    pb::PdfiumState engine_ = load();
};

TEST_F(PdfiumEngine, CountsPagesOrSaysWhyNot) {
    struct Case {
        std::filesystem::path file;
        std::optional<std::string> password;
        std::optional<std::uint32_t> pages;
        std::string error;
    } cases[] = {
        {pdfs_.three, std::nullopt, 3, ""},
        {pdfs_.one, std::nullopt, 1, ""},
        {pdfs_.empty, std::nullopt, 0, ""},
        {pdfs_.no_xref, std::nullopt, 1, ""},
        {pdfs_.encrypted, "u", 3, ""},
        {pdfs_.encrypted, "o", 3, ""},
        {pdfs_.encrypted, std::nullopt, std::nullopt, "PDFiumで開けません: password required or incorrect"},
        {pdfs_.encrypted, "wrong", std::nullopt, "PDFiumで開けません: password required or incorrect"},
        {pdfs_.text, std::nullopt, std::nullopt, "PDFiumで開けません: not a PDF file or damaged"},
        {dir_ / "missing.pdf", std::nullopt, std::nullopt,
         "PDFiumで開けません: file not found or could not be opened"},
    };
    for (const auto& c : cases) {
        auto pages = engine_.page_count(c.file, c.password);
        // This tests whether a count is expected, not its value: the empty PDF expects 0 and still
        // takes the success branch.
        if (c.pages) {
            ASSERT_TRUE(pages) << c.file << ": " << pages.error().to_string();
            EXPECT_EQ(*pages, *c.pages) << c.file;
        } else {
            ASSERT_FALSE(pages) << c.file;
            EXPECT_EQ(pages.error().code(), "pdf");
            // The table holds just the PDFium part of the text; the general prefix is added here.
            EXPECT_EQ(pages.error().to_string(), "PDFを処理できません：" + c.error);
        }
    }
}

TEST_F(PdfiumEngine, ThreadsAreServedOneAtATime) {
    // A future from std::async waits for its thread when destroyed. If an assertion below returns
    // early, the remaining threads still finish before the fixture they refer to goes away.
    std::vector<std::future<std::pair<Result<std::uint32_t>, Result<std::uint32_t>>>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(std::async(std::launch::async, [&] {
            auto three = engine_.page_count(pdfs_.three, std::nullopt);
            auto encrypted = engine_.page_count(pdfs_.encrypted, "u");
            return std::make_pair(std::move(three), std::move(encrypted));
        }));
    }
    for (auto& run : runs) {
        auto [three, encrypted] = run.get();
        ASSERT_TRUE(three);
        ASSERT_TRUE(encrypted);
        EXPECT_EQ(*three, 3u);
        EXPECT_EQ(*encrypted, 3u);
    }
}

TEST_F(PdfiumEngine, ASecondLockOnOneThreadIsRefused) {
    // The guard has to stay in a named variable until the end of the test; a temporary would
    // release the lock at once and nothing would be refused.
    auto guard = engine_.lock();
    ASSERT_TRUE(guard);
    auto again = engine_.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), "pdf");
    // Every other way in is refused too, through whichever state.
    auto pages = load().page_count(pdfs_.three, std::nullopt);
    ASSERT_FALSE(pages);
    EXPECT_EQ(pages.error().code(), "pdf");
}

TEST_F(PdfiumEngine, TheLockIsFreeAgainAfterEveryPath) {
    { auto guard = engine_.lock(); }
    EXPECT_FALSE(engine_.page_count(pdfs_.text, std::nullopt));  // a failure releases it too
    // The call runs on another thread to show that the lock is free for everyone, not just for the
    // thread that last held it.
    auto other =
        std::async(std::launch::async, [&] { return engine_.page_count(pdfs_.three, std::nullopt); });
    auto pages = other.get();
    ASSERT_TRUE(pages);
    EXPECT_EQ(*pages, 3u);
    EXPECT_TRUE(engine_.lock());
}

TEST_F(PdfiumEngine, AnExceptionInsideTheGuardPoisonsTheEngine) {
    try {
        // The guard lives inside the try block so that unwinding destroys it while the exception
        // is in flight, which is what poisons the engine.
        auto guard = engine_.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    // Two rounds show that the first refusal does not clear the poison.
    for (int i = 0; i < 2; ++i) {
        auto pages = engine_.page_count(pdfs_.three, std::nullopt);
        ASSERT_FALSE(pages);
        EXPECT_EQ(pages.error().code(), "pdf");
        EXPECT_EQ(pages.error().to_string(),
                  "PDFを処理できません：poisoned lock: another task failed inside");
    }
    // The lock itself was released: another thread is refused, not blocked.
    auto other = std::async(std::launch::async, [&] { return engine_.lock().ok(); });
    EXPECT_FALSE(other.get());
}

}  // namespace
