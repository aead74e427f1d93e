// The document-file commands' work behind the argument reading: path checks,
// job outputs, recent files and version reads.
#include <gtest/gtest.h>

#include "files/documents.h"
#include "files/history.h"
#include "files/recent.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
namespace documents = files::documents;
using files_testing::Store;
using testing_support::write_file;

namespace {

// Exercises files::documents with real files and, where rows are involved, a real database in a
// fresh Store per test. Refusals are checked by error code, message key or full text, since
// callers can tell the cases apart by these. Several tests also check the state afterwards, such
// as a file that must be gone or a table that must still be empty.
std::string text_of(const documents::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(JobsOutput, TokenIsTakenOnceAndNeverLeavesTheJobsFolder) {
    Store store;
    const std::string token = "0b5e7c1a-3f7d-4c2a-9e1b-2d4f6a8c0e12";
    write_file(store.jobs() / (token + ".pdf"), "%PDF-1.7 output");
    // This is the file "../x" would reach from the jobs folder once ".pdf" is added. It really
    // exists, so only the check on the token can keep it from being taken.
    write_file(store.root() / "x.pdf", "outside");
    write_file(store.jobs() / "ABCDEF-12.pdf", "upper");

    auto taken = documents::take_job_output(store.jobs(), token);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(text_of(*taken), "%PDF-1.7 output");
    // Taking an output also removes its file, which is why the first case below expects the same
    // token to be not found.
    EXPECT_FALSE(fs::exists(store.jobs() / (token + ".pdf")));

    struct Case {
        std::string token;
        std::string code;
        std::string key;
    };
    // Two kinds of refusal are kept apart. A well-formed token without a file is not_found, and so
    // is the empty one, while a token with a dot or a slash is an invalid ID.
    const Case cases[] = {
        {token, "not_found", "native.error.notFound"},  // the second take
        {"", "not_found", "native.error.notFound"},     // names ".pdf", which is not there
        {"../x", "general", "native.command.invalidId"}, {"a.b", "general", "native.command.invalidId"},
        {"a/b", "general", "native.command.invalidId"},
    };
    for (const auto& c : cases) {
        auto result = documents::take_job_output(store.jobs(), c.token);
        ASSERT_FALSE(result.ok()) << c.token;
        EXPECT_EQ(result.error().code(), c.code) << c.token;
        EXPECT_EQ(result.error().message_key(), c.key) << c.token;
    }
    // The not-found message names the token, while the invalid-ID message doesn't repeat the text
    // it refused.
    EXPECT_EQ(documents::take_job_output(store.jobs(), token).error().to_string(),
              "見つかりません: " + token);
    EXPECT_EQ(documents::take_job_output(store.jobs(), "../x").error().to_string(), "不正なIDです");
    EXPECT_TRUE(fs::exists(store.root() / "x.pdf"));

    // A token needn't be lower case or have the length of the one above: letters of either case,
    // digits and hyphens pass.
    auto upper = documents::take_job_output(store.jobs(), "ABCDEF-12");
    ASSERT_TRUE(upper.ok());
    EXPECT_EQ(text_of(*upper), "upper");
}

TEST(RecentCommands, PathChecksComeFirst) {
    Store store;
    fs::path docs = store.root() / "MiXed";
    fs::create_directories(docs);
    // The upper-case ending shows that the extension check ignores case, and the snapshot must
    // still give the name as it is on disk.
    write_file(docs / "a.PDF", "%PDF-1.4 bytes");
    write_file(docs / "a.txt", "text");

    auto read = documents::read_pdf_file((docs / "a.PDF").string());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(text_of(*read), "%PDF-1.4 bytes");
    auto snap = documents::file_snapshot((docs / "a.PDF").string());
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(snap->name, "a.PDF");

    struct Case {
        std::string path;
        std::string key;
    };
    // The first path is absolute and names an existing file, so only its extension can be at
    // fault. The second has the right extension but is relative, and the empty path counts as
    // invalid rather than as lacking an extension.
    const Case cases[] = {
        {(docs / "a.txt").string(), "native.command.pdfPathRequired"},
        {"docs/a.pdf", "native.command.invalidPath"},
        {"", "native.command.invalidPath"},
    };
    for (const auto& c : cases) {
        // The four calls return different types, so their errors are wrapped in Result<void> to
        // share one loop. All four must refuse a path with the same key and the path as a
        // parameter.
        for (auto result : {Result<void>(documents::read_pdf_file(c.path).error()),
                            Result<void>(documents::file_snapshot(c.path).error()),
                            documents::mark_opened(store.pool(), c.path, 1),
                            Result<void>(documents::list_versions(store.pool(), c.path).error())}) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message_key(), c.key) << c.path;
            EXPECT_EQ(result.error().message_params().at("path").text(), c.path);
        }
    }
    // mark_opened was called with each bad path, so a zero count shows that it refused before
    // writing a row.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM recent_files"), 0);

    // The same missing file is reported differently: not_found by the snapshot, but io by the
    // read.
    auto missing = documents::file_snapshot((docs / "gone.pdf").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "not_found");
    auto unreadable = documents::read_pdf_file((docs / "gone.pdf").string());
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().code(), "io");
    // A folder whose name ends in .pdf passes the path check, so the error has to come from
    // reading it.
    fs::create_directories(docs / "folder.pdf");
    EXPECT_EQ(documents::read_pdf_file((docs / "folder.pdf").string()).error().code(), "io");
}

TEST(RecentCommands, MarkOpenedWithNullKeepsTheCount) {
    Store store;
    std::string path = (store.root() / "a.pdf").string();
    ASSERT_TRUE(documents::mark_opened(store.pool(), path, 3).ok());
    // A null page count means unknown, so the second call must update the same row and leave the 3
    // in place.
    ASSERT_TRUE(documents::mark_opened(store.pool(), path, std::nullopt).ok());
    auto listed = files::recent::list(store.pool());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].page_count, 3);
}

TEST(HistoryCommands, ReadVersionFileGivesTheStoredBytesOrTheRightError) {
    Store store;
    fs::path file = store.root() / "Docs" / "a.pdf";
    fs::create_directories(file.parent_path());
    write_file(file, "stored");
    auto made = files::history::backup_current(store.pool(), store.history(), file, "before_save");
    ASSERT_TRUE(made.ok());
    // Changing the document after the backup shows that the bytes read back come from the stored
    // copy, not from the current file.
    write_file(file, "changed");

    auto read = documents::read_version_file(store.pool(), store.history(), made->id);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(text_of(*read), "stored");

    auto listed = documents::list_versions(store.pool(), file.string());
    ASSERT_TRUE(listed.ok());
    // Removing only the stored file leaves its row behind. The ID is still known, so the read
    // fails with io, unlike the unknown ID below, which is not_found.
    fs::remove(listed->front().version_path);
    auto vanished = documents::read_version_file(store.pool(), store.history(), made->id);
    ASSERT_FALSE(vanished.ok());
    EXPECT_EQ(vanished.error().code(), "io");

    auto unknown = documents::read_version_file(store.pool(), store.history(), "no-such-id");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code(), "not_found");
    EXPECT_EQ(unknown.error().to_string(), "見つかりません: 履歴 no-such-id");
}
