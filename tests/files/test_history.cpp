// The version history on a real database and real files: backups, pruning,
// listing, reading and deleting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "files/history.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
namespace history = files::history;
using files_testing::Store;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Runs the history functions against one document, a.pdf, with a real database and folder tree
// built anew for each test. Most tests make versions with backup, then compare three things that
// must agree: the listed rows, the files in the history folder and the document itself. FileOps
// lets a test replace the clock or the flush while the rest stays real, which is how equal times,
// the order of flushes and failures are brought about.
class History : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(docs);
        write_file(file, "version 0");
    }

    history::Backup backup(const history::FileOps& ops = history::FileOps::system()) {
        auto made = history::backup_current(store.pool(), store.history(), file, "before_save", ops);
        EXPECT_TRUE(made.ok()) << (made ? "" : made.error().to_string());
        // A failed backup has already failed the test, and the empty Backup only lets it go on to
        // its next checks.
        return made ? *made : history::Backup{};
    }
    std::vector<history::FileVersion> versions(const fs::path& path) {
        auto listed = history::list_versions(store.pool(), path);
        EXPECT_TRUE(listed.ok());
        return listed ? *listed : std::vector<history::FileVersion>{};
    }
    std::int64_t rows() { return store.count("SELECT COUNT(*) FROM file_versions"); }

    // The three members are initialised in this order, and docs and file are built from the ones
    // before them, so the order must stay.
    Store store;
    fs::path docs = store.root() / "Home" / "MiXed" / "Docs";
    fs::path file = docs / "a.pdf";
};

history::FileOps fixed_clock(std::chrono::system_clock::time_point when) {
    auto ops = history::FileOps::system();
    // Only the clock is replaced, and it returns the same instant however often it is asked.
    ops.now = [when] { return when; };
    return ops;
}

}  // namespace

TEST_F(History, BackupKeepsContentsDigestAndReason) {
    auto made = backup();
    auto listed = versions(file);
    ASSERT_EQ(listed.size(), 1u);
    const auto& v = listed[0];
    EXPECT_EQ(v.id, made.id);
    EXPECT_EQ(v.file_path, file.string());
    EXPECT_EQ(v.reason, "before_save");
    // "version 0" is nine bytes long.
    EXPECT_EQ(v.size, 9);
    EXPECT_EQ(v.sha256.size(), 64u);
    EXPECT_EQ(read_file(v.version_path), "version 0");
    EXPECT_EQ(fs::path(v.version_path).parent_path(), store.history() / made.key);
    // The name is 32 characters: 19 in front, then an underscore, the first eight digits of the
    // digest and ".pdf". Only the part after the first 19 is compared, since those depend on the
    // time.
    EXPECT_EQ(fs::path(v.version_path).filename().string().substr(19), "_" + v.sha256.substr(0, 8) + ".pdf");
    // backup_current is given no page count, so the column stays null, which text() shows as
    // "<null>".
    EXPECT_EQ(store.text("SELECT page_count FROM file_versions"), "<null>");
    // Nothing but the version itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.history() / made.key), fs::directory_iterator{}), 1);
}

TEST_F(History, EleventhBackupThenPruneToTenDropsTheOldest) {
    std::vector<history::Backup> made;
    for (int i = 0; i < 11; ++i) {
        // Different contents on each round let the test tell by reading a file which backup it
        // came from.
        write_file(file, "version " + std::to_string(i));
        made.push_back(backup());
    }
    auto before = versions(file);
    ASSERT_EQ(before.size(), 11u);
    EXPECT_EQ(before.front().id, made.back().id);  // newest first
    std::string oldest_file = before.back().version_path;
    EXPECT_EQ(read_file(oldest_file), "version 0");

    ASSERT_TRUE(history::prune_to(store.pool(), store.history(), made[0].key, 10).ok());
    auto after = versions(file);
    ASSERT_EQ(after.size(), 10u);
    EXPECT_FALSE(fs::exists(oldest_file));
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The list is newest first and made is oldest first. Index 0 must be made[10] and index 9
        // must be made[1], which leaves made[0] as the one dropped.
        EXPECT_EQ(after[i].id, made[10 - i].id);
        EXPECT_TRUE(fs::exists(after[i].version_path));
    }
}

TEST_F(History, SameMillisecondBackupsKeepTheirOwnFiles) {
    // Same contents at the same instant would give the same name.
    auto when = std::chrono::system_clock::now();
    auto first = backup(fixed_clock(when));
    // The clock and the contents both repeat, so this backup would get the name the first already
    // has.
    auto second = backup(fixed_clock(when));

    auto listed = versions(file);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, second.id);
    EXPECT_EQ(listed[1].id, first.id);
    EXPECT_NE(listed[0].version_path, listed[1].version_path);
    // The clash is settled by moving the second version's time on by one millisecond, so its name
    // still follows the usual form.
    EXPECT_EQ(fs::path(listed[0].version_path).filename(),
              history::version_file_name(when + std::chrono::milliseconds(1), listed[0].sha256));

    // Pruning to one must drop the first version's row and file without touching the second, even
    // though their contents are identical.
    ASSERT_TRUE(history::prune_to(store.pool(), store.history(), first.key, 1).ok());
    auto kept = versions(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, second.id);
    EXPECT_EQ(read_file(kept[0].version_path), "version 0");
    EXPECT_FALSE(fs::exists(listed[1].version_path));
}

TEST_F(History, CopyTakesThePermissionBits) {
    // The modes are 0600 and 0444. The second has no write bit at all, so a copy made with default
    // permissions would not match both.
    for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                           fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}) {
        fs::permissions(file, mode);
        backup();
        struct stat st {};
        ASSERT_EQ(::stat(versions(file).front().version_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, static_cast<unsigned>(mode));
    }
}

TEST_F(History, FlushesCopyThenFoldersBeforeTheRow) {
    // Counting rows inside the flush callback shows whether the row was already there at that
    // moment, which the final state alone couldn't tell.
    std::vector<std::pair<fs::path, std::int64_t>> seen;  // what was flushed, and rows at that moment
    auto ops = history::FileOps::system();
    ops.sync = [&](int fd, const fs::path& path) -> Result<void> {
        seen.emplace_back(path, rows());
        // The real flush still runs after the call is recorded, so the backup goes on as usual.
        return history::FileOps::system().sync(fd, path);
    };
    auto first = history::backup_current(store.pool(), store.history(), file, "before_save", ops);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first.parent_path(), store.history() / first->key);  // the copy
    EXPECT_EQ(seen[1].first, store.history() / first->key);
    EXPECT_EQ(seen[2].first, store.history());  // the key folder was new
    // The row must come last: if it were stored before the flushes, a power loss could leave a row
    // whose file never reached the disk.
    for (const auto& s : seen) EXPECT_EQ(s.second, 0);
    EXPECT_EQ(rows(), 1);

    seen.clear();
    ASSERT_TRUE(history::backup_current(store.pool(), store.history(), file, "before_save", ops).ok());
    // The key folder exists by now, so its parent needs no flush and only the copy and the key
    // folder remain.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, store.history() / first->key);
    // The one row seen here belongs to the first backup, as the second has not yet stored its own.
    EXPECT_EQ(seen[0].second, 1);
}

TEST_F(History, FailuresLeaveNoRow) {
    // A failing flush stops the backup before the row.
    auto ops = history::FileOps::system();
    ops.sync = [](int, const fs::path&) -> Result<void> { return AppError::io(EIO); };
    auto flushed = history::backup_current(store.pool(), store.history(), file, "before_save", ops);
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().code(), "io");
    EXPECT_EQ(rows(), 0);

    // The trigger aborts inserts into file_versions, so the backup gets as far as its last step
    // and fails there with a database error.
    store.sql("CREATE TRIGGER t BEFORE INSERT ON file_versions BEGIN SELECT RAISE(ABORT,'x'); END");
    auto inserted = history::backup_current(store.pool(), store.history(), file, "before_save");
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.error().code(), "database");
    EXPECT_EQ(rows(), 0);

    // The source is missing, so the error is io even with the trigger in place: the backup stops
    // before it tries the insert.
    auto missing = history::backup_current(store.pool(), store.history(), docs / "none.pdf", "before_save");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "io");

    // A file where the history folder should be.
    write_file(store.root() / "blocked", "");
    // A plain file can't hold the key folder, so the backup has nowhere to put its copy.
    auto blocked = history::backup_current(store.pool(), store.root() / "blocked", file, "before_save");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(rows(), 0);
}

TEST_F(History, VanishedVersionFileIsListedAndDeletes) {
    auto made = backup();
    auto v = versions(file).front();
    // Only the file goes, behind the history's back. Listing and get_version work from the row and
    // still give its path.
    fs::remove(v.version_path);
    ASSERT_EQ(versions(file).size(), 1u);
    auto got = history::get_version(store.pool(), made.id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->version_path, v.version_path);
    // A version file that is already gone must not stop the delete, or its row could never be
    // removed.
    ASSERT_TRUE(history::delete_version(store.pool(), store.history(), made.id).ok());
    EXPECT_EQ(rows(), 0);
}

TEST_F(History, DeleteRemovesFileAndRowAndThenIsNotFound) {
    auto made = backup();
    auto v = versions(file).front();
    ASSERT_TRUE(history::delete_version(store.pool(), store.history(), made.id).ok());
    EXPECT_FALSE(fs::exists(v.version_path));
    EXPECT_EQ(rows(), 0);
    // A second delete and a lookup of the same ID must fail alike, with the ID in the message.
    for (auto result : {history::delete_version(store.pool(), store.history(), made.id),
                        Result<void>(history::get_version(store.pool(), made.id).error())}) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), "not_found");
        EXPECT_EQ(result.error().to_string(), "見つかりません: 履歴 " + made.id);
    }
}

TEST_F(History, PathsDifferingInCaseHaveTheirOwnHistories) {
    fs::path upper = docs / "A.pdf";
    write_file(upper, "upper");
    // Only a.pdf is backed up. A.pdf exists but has no versions, and a path that was never saved
    // gives an empty list rather than an error.
    backup();
    EXPECT_EQ(versions(file).size(), 1u);
    EXPECT_TRUE(versions(upper).empty());
    EXPECT_TRUE(versions(docs / "never saved.pdf").empty());
}

TEST_F(History, PruneAllAppliesTheSettingToEveryKey) {
    fs::path other = docs / "b.pdf";
    write_file(other, "b");
    // Three versions of each of two files make six rows, so a limit of 2 must leave four in total,
    // counted per key and not overall.
    for (int i = 0; i < 3; ++i) {
        backup();
        ASSERT_TRUE(history::backup_current(store.pool(), store.history(), other, "before_save").ok());
    }
    {
        // The block ends this override before the next one sets another value for the same
        // variable.
        testing_support::ScopedEnv keep("SORRELWICK_HISTORY_KEEP", "2");
        ASSERT_TRUE(history::prune_all(store.pool(), store.history()).ok());
    }
    EXPECT_EQ(versions(file).size(), 2u);
    EXPECT_EQ(versions(other).size(), 2u);
    // A setting of 0 keeps no versions at all; it doesn't mean unlimited.
    testing_support::ScopedEnv keep("SORRELWICK_HISTORY_KEEP", "0");
    ASSERT_TRUE(history::prune_all(store.pool(), store.history()).ok());
    EXPECT_EQ(rows(), 0);
    // Clearing a file that has no versions left succeeds.
    ASSERT_TRUE(history::clear_for(store.pool(), store.history(), file).ok());
}

TEST_F(History, ClearForRemovesOnlyThatFilesVersions) {
    fs::path other = docs / "b.pdf";
    write_file(other, "b");
    backup();
    backup();
    ASSERT_TRUE(history::backup_current(store.pool(), store.history(), other, "before_save").ok());
    ASSERT_TRUE(history::clear_for(store.pool(), store.history(), file).ok());
    EXPECT_TRUE(versions(file).empty());
    EXPECT_EQ(versions(other).size(), 1u);
}

// A row whose `version_path` was edited to name another file: deleting,
// pruning and reading drop the row and leave that file alone; a link in the
// history folder is unlinked, never followed.
TEST_F(History, RowsNamingFilesOutsideTheirFolderTouchNoFile) {
    const fs::path outside = store.root() / "precious.pdf";
    const fs::path victim = docs / "victim.pdf";
    struct Case {
        const char* name;
        std::function<std::string(const history::Backup&)> path;  // what the row is edited to
    };
    // Each path breaks the rule in its own way. The second starts inside the key folder, but its
    // two ".." steps lead from history/key back to the root and so to precious.pdf, which a plain
    // prefix comparison would miss. The third stays in the history folder but under another key,
    // and the last isn't absolute.
    const Case cases[] = {
        {"outside", [&](const history::Backup&) { return outside.string(); }},
        {"dot-dot",
         [&](const history::Backup& b) {
             return (store.history() / b.key / ".." / ".." / "precious.pdf").string();
         }},
        {"other key",
         [&](const history::Backup&) { return (store.history() / "0123456789abcdef" / "x.pdf").string(); }},
        {"relative",
         [&](const history::Backup& b) { return (fs::path("history") / b.key / "x.pdf").string(); }},
    };
    struct Action {
        const char* name;
        std::function<bool(const history::Backup&)> run;  // true when it answered as expected
    };
    const Action actions[] = {
        {"delete_version",
         [&](const history::Backup& b) {
             return history::delete_version(store.pool(), store.history(), b.id).ok();
         }},
        {"prune_to",
         [&](const history::Backup& b) {
             // Keeping 0 makes sure the edited row is among those pruned.
             return history::prune_to(store.pool(), store.history(), b.key, 0).ok();
         }},
        {"read_version",
         [&](const history::Backup& b) {
             // The version is fetched again so that read_version gets the edited path rather than
             // the one the backup made.
             auto v = history::get_version(store.pool(), b.id);
             if (!v) return false;
             auto read = history::read_version(store.pool(), store.history(), *v);
             // Reading answers not_found, and the row count below also expects this read to have
             // removed the row.
             return !read.ok() && read.error().code() == "not_found";
         }},
    };
    for (const auto& action : actions) {
        // Three actions on four paths make twelve rounds. Each starts from its own backup, as the
        // action before has used up its row.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(action.name) + " / " + c.name);
            write_file(outside, "keep me");
            auto made = backup();
            store.sql("UPDATE file_versions SET version_path = ?1 WHERE id = ?2", {c.path(made), made.id});
            EXPECT_TRUE(action.run(made));
            EXPECT_EQ(read_file(outside), "keep me");
            EXPECT_EQ(store.count("SELECT COUNT(*) FROM file_versions WHERE id = ?1", {made.id}), 0);
            // Clears what is left for this file before the next round.
            ASSERT_TRUE(history::clear_for(store.pool(), store.history(), file).ok());
        }
    }

    // A link in the history folder's place of a version.
    write_file(victim, "keep me too");
    auto made = backup();
    auto v = versions(file).front();
    fs::remove(v.version_path);
    // The path in the row is now correct and inside its own folder, so the path rule can't catch
    // this case: the link itself has to be noticed.
    fs::create_symlink(victim, v.version_path);
    auto read = history::read_version(store.pool(), store.history(), v);
    EXPECT_FALSE(read.ok());
    // This succeeds only if the row is still there, so the refused read of a link leaves the row
    // in place, unlike the edited paths above.
    ASSERT_TRUE(history::delete_version(store.pool(), store.history(), made.id).ok());
    // symlink_status looks at the link itself and not at its target, so this checks that the name
    // is gone from the history folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(v.version_path)));
    EXPECT_EQ(read_file(victim), "keep me too");
}
