/*
 * Checks which path strings are accepted as local paths and which also count as PDF paths. One
 * table drives `check_local_path`, `require_pdf_path` and `has_pdf_extension` together, so the
 * three cannot drift apart unnoticed. Other tests cover the extension lookup and how a refused
 * path appears in the serialised error. Paths are judged as text: `/no/such/folder/x.pdf` is
 * accepted.
 */
#include <gtest/gtest.h>

#include "base/local_path.h"

using base::check_local_path;
using base::path_extension;
using base::require_pdf_path;

namespace {

// The outcomes a row can ask for. A row that is `InvalidPath` for the local check is `InvalidPath`
// for the PDF check as well, so a bad path is reported before its extension.
enum class Want { Ok, InvalidPath, PdfRequired };

}  // namespace

TEST(LocalPath, ChecksTable) {
    struct Case {
        std::string path;
        Want local;  // check_local_path
        Want pdf;    // require_pdf_path
    };
    using enum Want;
    // The last name decides, after trailing slashes and `/.` are dropped, so `/a/b.pdf//` passes
    // but `/a/b.pdf/..` does not. A name that is only `.pdf` has no extension, while `..pdf` has
    // one. The rows with a NUL give their length, 9, so the byte is kept whether it stands inside
    // the path or at its end.
    const Case cases[] = {
        {"/Users/a/b.pdf", Ok, Ok},
        {"/Users/a/B.PDF", Ok, Ok},
        {"/Users/a/b.Pdf", Ok, Ok},
        {"/Users/a/b.pdf/", Ok, Ok},
        {"/a/b.pdf//", Ok, Ok},
        {"/a/b.pdf/.", Ok, Ok},
        {"/Users/a/../b.pdf", Ok, Ok},
        {"/no/such/folder/x.pdf", Ok, Ok},
        {"//server/a.pdf", Ok, Ok},
        {"/Users/a/b.pdf.bak", Ok, PdfRequired},
        {"/Users/a/b.pdfx", Ok, PdfRequired},
        {"/Users/a/b.pd", Ok, PdfRequired},
        {"/Users/a/b.xpdf", Ok, PdfRequired},
        {"/Users/a/b.pdf ", Ok, PdfRequired},
        {"/Users/a/.pdf", Ok, PdfRequired},
        {"/Users/a/b.", Ok, PdfRequired},
        {"/Users/a/b", Ok, PdfRequired},
        {"/a/..", Ok, PdfRequired},
        {"/a/b.pdf/..", Ok, PdfRequired},
        {"/", Ok, PdfRequired},
        {"/a/..pdf", Ok, Ok},
        {"", InvalidPath, InvalidPath},
        {"docs/a.pdf", InvalidPath, InvalidPath},
        {"~/a.pdf", InvalidPath, InvalidPath},
        {"..pdf", InvalidPath, InvalidPath},
        {std::string("/a/b\0.pdf", 9), InvalidPath, InvalidPath},
        {std::string("/a/b.pdf\0", 9), InvalidPath, InvalidPath},
        {"//?/Volumes/a.pdf", InvalidPath, InvalidPath},
        {"//./pipe/a.pdf", InvalidPath, InvalidPath},
        {"\\\\?\\C:\\a.pdf", InvalidPath, InvalidPath},
        {"\\\\.\\C:\\a.pdf", InvalidPath, InvalidPath},
        {"//?", Ok, PdfRequired},  // shorter than a prefix: only the other tests apply
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The save refuses by the same rule, with its own key.
        if (c.local == Ok) {
            EXPECT_EQ(base::has_pdf_extension(c.path), c.pdf == Ok);
        }
        // Runs both functions through the same checks, each paired with its own expected outcome.
        for (auto [result, want] :
             {std::pair{check_local_path(c.path), c.local}, std::pair{require_pdf_path(c.path), c.pdf}}) {
            if (want == Ok) {
                ASSERT_TRUE(result.ok()) << result.error().to_string();
                EXPECT_EQ(*result, c.path);  // unchanged, byte for byte
                // Goes on to the other function's result for the same path, not to the next row.
                continue;
            }
            ASSERT_FALSE(result.ok());
            const AppError& e = result.error();
            bool invalid = want == InvalidPath;
            EXPECT_EQ(e.code(), "general");
            EXPECT_EQ(e.message_key(),
                      invalid ? "native.command.invalidPath" : "native.command.pdfPathRequired");
            EXPECT_EQ(e.to_string(),
                      (invalid ? "使えないパスです：" : "PDFファイルのパスではありません：") + c.path);
            // The count is asserted first, so the lookup of `path` below runs only when there is
            // exactly one parameter.
            ASSERT_EQ(e.message_params().size(), 1u);
            EXPECT_EQ(e.message_params().at("path").text(), c.path);
        }
    }
}

TEST(LocalPath, ExtensionOfTheLastName) {
    // A dot in a folder name does not count: `/a.d/b` has no extension. The case is kept as
    // written, so `b.PDF` gives `PDF`; the acceptance of `B.PDF` in the table above therefore
    // needs its own case folding.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/a/b.pdf", "pdf"}, {"/a/b.tar.gz", "gz"},    {"/a/b.", ""},           {"/a/.pdf", std::nullopt},
        {"/a/..pdf", "pdf"}, {"/a/b", std::nullopt},   {"/a/..", std::nullopt}, {"/", std::nullopt},
        {"", std::nullopt},  {"/a.d/b", std::nullopt}, {"/a/b.pdf/./", "pdf"},  {"b.PDF", "PDF"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        auto got = path_extension(path);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want);
    }
}

TEST(LocalPath, NulPathSerialisesAsSent) {
    // Length 8 covers `/a`, the NUL and `b.pdf`. Without it the string would be just `/a`, and the
    // test would lose its point.
    std::string path("/a\0b.pdf", 8);
    auto value = check_local_path(path).error().serialize();
    EXPECT_EQ(value["messageParams"]["path"].get<std::string>(), path);
    EXPECT_EQ(value["message"].get<std::string>(), "使えないパスです：" + path);
}
