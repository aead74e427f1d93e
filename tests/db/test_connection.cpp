/*
 * Tests opening the SQLite database from the outside: folder creation, migrations, the journal
 * mode and the set-up of each connection. `open_database` hands back a pool, while
 * `SqliteConnectionManager` makes single connections, which the tests also use to inspect or
 * prepare files behind the pool's back. Log lines gathered by `LogCapture` show which migrations
 * ran. Every file lives in a temporary folder of its own test.
 */
#include <gtest/gtest.h>

#include "db/connection.h"
#include "log_capture.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A prefix shared by the `connection` and `migrations` targets, so one filter returns the lines of
// both in the order they were logged.
const char* kConnection = "sorrelwick::db::";

}  // namespace

TEST(OpenDatabase, NewFileInMissingFolders) {
    TempDir dir;
    auto path = dir / "a" / "b" / "sorrelwick.db";
    // Must exist before the database is opened, or the lines would be missed.
    LogCapture log;
    auto pool = db::open_database(path);
    ASSERT_TRUE(pool.ok()) << pool.error().to_string();
    EXPECT_EQ(log.lines_of(kConnection),
              (std::vector<std::string>{
                  "INFO sorrelwick::db::connection: Database path: " + path.string(),
                  "INFO sorrelwick::db::migrations: Applied database migration 1",
                  "INFO sorrelwick::db::migrations: Applied database migration 2",
                  "INFO sorrelwick::db::connection: Database initialized successfully",
              }));
    // A new connection reads the mode the file keeps.
    db::SqliteConnectionManager manager(path, db::configure_connection);
    auto c = *manager.connect();
    // The outer dereference opens the result, the inner one the optional value in it. Write-ahead
    // logging is stored in the database file, so a connection made outside the pool sees it too.
    EXPECT_EQ(**c.query_text("PRAGMA journal_mode"), "wal");
    // `group_concat` joins all rows, so `2` means that the table holds one row with the latest
    // version; a row per migration would give both numbers.
    EXPECT_EQ(**c.query_text("SELECT group_concat(version) FROM schema_version"), "2");
}

TEST(OpenDatabase, SecondOpenAppliesNothingAndANewerSchemaIsRefusedUntouched) {
    TempDir dir;
    auto path = dir / "sorrelwick.db";
    ASSERT_TRUE(db::open_database(path).ok());
    {
        LogCapture log;
        ASSERT_TRUE(db::open_database(path).ok());
        EXPECT_EQ(log.lines_of("sorrelwick::db::migrations"), std::vector<std::string>{});
    }
    // A newer program's file, in the rollback journal mode it may have chosen.
    const auto newer = dir / "newer.db";
    {
        // The inner block closes this connection before the file's bytes are read for comparison.
        db::SqliteConnectionManager manager(newer, db::configure_connection);
        auto c = *manager.connect();
        ASSERT_TRUE(c.execute("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                              "INSERT INTO schema_version VALUES (99); CREATE TABLE later (x);")
                        .ok());
    }
    path = newer;
    // Moving a file from rollback mode to write-ahead logging rewrites its header. The byte
    // comparison would therefore also expose a mode change made before the version was checked.
    const std::string before = testing_support::read_file(path);
    auto pool = db::open_database(path);
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error().to_string(),
              path.string() +
                  ": the database has schema version 99, newer than this program's 2; "
                  "it was left unchanged");
    EXPECT_EQ(testing_support::read_file(path), before);
    // An empty `-wal` file is tolerated, one with content is not. The existence test comes first
    // because `file_size` throws when the file is absent.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal") &&
                 std::filesystem::file_size(path.string() + "-wal") > 0);
}

TEST(OpenDatabase, FailuresCarryTheirText) {
    TempDir dir;
    // Serves two cases: a plain file standing where a folder is needed, and a file whose content
    // is not an SQLite database.
    write_file(dir / "file", std::string(4096, 'x'));
    struct Case {
        std::filesystem::path path;
        std::string code;
        std::string text;
    };
    // Each row fails at a different stage and so carries a different code. An in-memory database
    // cannot use write-ahead logging; SQLite answers with the mode it kept, `memory`, and that
    // answer ends up in the message.
    const Case cases[] = {
        // A file where the folder should be: creating the folder fails first.
        {dir / "file" / "sub" / "sorrelwick.db", "io",
         "ファイル操作エラー: mkdir " + (dir / "file" / "sub").string() + ": Not a directory (errno 20)"},
        {":memory:", "general", "SQLite WAL mode is unavailable: memory"},
        // Not a database: the connection's own set-up fails, so the pool cannot open.
        {dir / "file", "database",
         "データベース接続エラー: " + (dir / "file").string() +
             ": failed to open a database connection: file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto pool = db::open_database(c.path);
        ASSERT_FALSE(pool.ok());
        EXPECT_EQ(pool.error().code(), c.code);
        EXPECT_EQ(pool.error().to_string(), c.text);
    }
}

TEST(OpenDatabase, JournalModeAnswer) {
    // The answer is compared without regard to case but as a whole, so both the shorter `wa` and
    // the longer `wal2` are refused.
    for (const char* ok : {"wal", "WAL", "Wal"}) EXPECT_TRUE(db::check_journal_mode(ok).ok()) << ok;
    for (const char* bad : {"delete", "memory", "", "wal2", "wa"}) {
        auto r = db::check_journal_mode(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().to_string(), std::string("SQLite WAL mode is unavailable: ") + bad);
    }
}

TEST(SqliteConnectionManager, ConnectionsAreConfigured) {
    TempDir dir;
    db::SqliteConnectionManager manager(dir / "c.db", db::configure_connection);
    auto c = manager.connect();
    ASSERT_TRUE(c.ok());
    // SQLite keeps this setting per connection, not in the file, so every new connection has to be
    // given it again. The same goes for the busy time-out, which is in milliseconds.
    EXPECT_EQ(**c->query_int64("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(**c->query_int64("PRAGMA synchronous"), 2);  // FULL: a commit survives a power cut
    EXPECT_EQ(**c->query_int64("PRAGMA busy_timeout"), 5000);
    EXPECT_TRUE(manager.is_valid(*c).ok());
    EXPECT_FALSE(manager.has_broken(*c));

    // A failing set-up closes the connection and returns the failure.
    db::SqliteConnectionManager failing(
        dir / "c.db", [](db::Connection& conn) { return conn.execute("PRAGMA nonsense("); });
    auto f = failing.connect();
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().code(), "database");
}

TEST(SqliteConnectionManager, BusyTimeOutLetsASecondWriterWait) {
    TempDir dir;
    auto pool = *db::open_database(dir / "w.db");
    auto a = *pool->get();
    auto b = *pool->get();
    // The table is created before the transaction starts, so the second connection can already see
    // it. `BEGIN IMMEDIATE` takes the write lock at once and holds it until the commit.
    ASSERT_TRUE(a->execute("CREATE TABLE t (v); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);").ok());
    // Commits after 200 ms, well within the time-out of 5000 ms. Meanwhile this thread uses only
    // `a` and the main thread only `b`.
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)a->execute("COMMIT");
    });
    auto r = b->execute("INSERT INTO t VALUES (2)");  // waits for the lock instead of failing at once
    // Joined before any check, since destroying a thread that is still joinable ends the program.
    committer.join();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    // Both rows must be there: the waiting insert came through, and the first writer's commit was
    // kept.
    EXPECT_EQ(**b->query_int64("SELECT count(*) FROM t"), 2);
}
