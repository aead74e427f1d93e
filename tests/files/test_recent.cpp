// The recent-files list on a real database.
#include <gtest/gtest.h>

#include <map>

#include "files/recent.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
namespace recent = files::recent;
using files_testing::Store;
using testing_support::write_file;

namespace {

// Opens paths through the recent-files functions on a real store and checks the order, the page
// counts, the limit and whether the files exist. The fixture holds the store and a folder with
// mixed case, and wraps touch and list so that their errors fail the test. Where order matters,
// age() rewrites the opening times after touch() has made the rows.
class Recent : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(docs); }

    // Uses EXPECT since ASSERT cannot return from a function with a result. On an error the list
    // is empty, so callers must check the size before they index it.
    std::vector<recent::RecentFile> listed() {
        auto l = recent::list(store.pool());
        EXPECT_TRUE(l.ok());
        return l ? *l : std::vector<recent::RecentFile>{};
    }
    void touch(const fs::path& path, std::optional<std::uint32_t> count) {
        auto done = recent::touch(store.pool(), path.string(), count);
        ASSERT_TRUE(done.ok()) << done.error().to_string();
    }
    // Rows written as if opened `minutes_ago`, so order does not rest on the clock.
    void age(const fs::path& path, int minutes_ago) {
        // SQLite applies a modifier such as "-2 minutes" to now. A path that is not listed changes
        // no row and raises no error.
        store.sql(
            "UPDATE recent_files SET opened_at = strftime('%Y-%m-%dT%H:%M:%fZ','now', ?2) WHERE file_path = "
            "?1",
            {path.string(), "-" + std::to_string(minutes_ago) + " minutes"});
    }

    Store store;
    // Built from the store's root, so it must stay declared after the store.
    fs::path docs = store.root() / "MiXed" / "Docs";
};

}  // namespace

TEST_F(Recent, RepeatMovesToTopAndNullKeepsTheCount) {
    touch(docs / "a.pdf", 3);
    touch(docs / "b.pdf", std::nullopt);
    age(docs / "a.pdf", 2);
    age(docs / "b.pdf", 1);
    // Before this a.pdf is 2 minutes old and b.pdf 1 minute, so b.pdf leads. The repeat puts a.pdf
    // first and, having no count, leaves its 3 in place.
    touch(docs / "a.pdf", std::nullopt);
    auto l = listed();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].file_path, (docs / "a.pdf").string());
    EXPECT_EQ(l[0].name, "a.pdf");
    EXPECT_EQ(l[0].page_count, 3);
    EXPECT_EQ(l[1].page_count, std::nullopt);
    touch(docs / "a.pdf", 7);
    EXPECT_EQ(listed()[0].page_count, 7);
}

TEST_F(Recent, FiftyFirstPushesOutTheOldest) {
    for (int i = 0; i < 50; ++i) {
        touch(docs / ("f" + std::to_string(i) + ".pdf"), std::nullopt);
        // f0 becomes 100 minutes old and f49 51 minutes, so f0 is the one to go when the new file
        // makes 51.
        age(docs / ("f" + std::to_string(i) + ".pdf"), 100 - i);
    }
    touch(docs / "new.pdf", 1);
    auto l = listed();
    ASSERT_EQ(l.size(), 50u);
    EXPECT_EQ(l.front().file_path, (docs / "new.pdf").string());
    for (const auto& f : l) EXPECT_NE(f.file_path, (docs / "f0.pdf").string());
}

TEST_F(Recent, DifferentPathTextsAreDifferentEntries) {
    write_file(docs / "a.pdf", "%PDF");
    fs::create_symlink(docs / "a.pdf", docs / "link.pdf");
    // A.pdf is never written. The test expects it to be missing, which needs a file system that
    // tells upper case from lower.
    for (auto p : {docs / "a.pdf", docs / "A.pdf", docs / "link.pdf"}) touch(p, std::nullopt);
    auto l = listed();
    ASSERT_EQ(l.size(), 3u);
    std::map<std::string, bool> exists;
    for (const auto& f : l) exists[fs::path(f.file_path).filename().string()] = f.exists;
    EXPECT_TRUE(exists["a.pdf"]);
    EXPECT_TRUE(exists["link.pdf"]);
    EXPECT_FALSE(exists["A.pdf"]);
    // The link now points to nothing. Existence is therefore looked up when listing, through
    // links, and is not stored with the row.
    fs::remove(docs / "a.pdf");
    for (const auto& f : listed()) EXPECT_FALSE(f.exists) << f.file_path;
}

TEST_F(Recent, RemoveOfAnUnlistedPathSucceeds) {
    touch(docs / "a.pdf", 1);
    EXPECT_TRUE(recent::remove(store.pool(), "/not/listed.pdf").ok());
    EXPECT_TRUE(recent::remove(store.pool(), (docs / "a.pdf").string()).ok());
    EXPECT_TRUE(listed().empty());
}

TEST(RecentJson, MembersInOrder) {
    // An unknown page count is written as null; the member is not dropped.
    recent::RecentFile f{"/d/a.pdf", "a.pdf", std::nullopt, "2025-01-01T00:00:00.000Z", false};
    EXPECT_EQ(
        recent::to_json(f).dump(),
        R"({"filePath":"/d/a.pdf","name":"a.pdf","pageCount":null,"openedAt":"2025-01-01T00:00:00.000Z","exists":false})");
    f.page_count = 3;
    EXPECT_EQ(recent::to_json(f)["pageCount"], 3);
}
