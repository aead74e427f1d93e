#include <gtest/gtest.h>

#include <regex>

#include "db/connection.h"
#include "db/migrations.h"
#include "log_capture.h"
#include "support/temp_dir.h"

using testing_support::TempDir;

namespace {

// The connection outlives the local manager that made it. EXPECT_TRUE is used because gtest's
// fatal assertions need a function returning void.
db::Connection open_file(const std::filesystem::path& path) {
    db::SqliteConnectionManager manager(path, db::configure_connection);
    auto conn = manager.connect();
    EXPECT_TRUE(conn.ok());
    return std::move(conn).value();
}

std::string versions(db::Connection& conn) {
    auto v = conn.query_text("SELECT group_concat(version) FROM schema_version");
    return v && *v ? **v : std::string("<none>");
}

bool has_column(db::Connection& conn, const char* table, const char* column) {
    auto stmt = conn.prepare("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
    (void)stmt->bind(1, table);
    (void)stmt->bind(2, column);
    (void)stmt->step();
    return stmt->column_int64(0) == 1;
}

// A database brought to level 1 the way an older build left it.
void make_level_1(db::Connection& conn) {
    ASSERT_TRUE(conn.execute("CREATE TABLE schema_version (version INTEGER NOT NULL);").ok());
    // The list is zero-based: index 0 holds migration 1.
    ASSERT_TRUE(conn.execute(db::migrations()[0].sql).ok());
    ASSERT_TRUE(conn.execute("INSERT INTO schema_version VALUES (1)").ok());
}

// Lines are compared whole, with severity and logger name, and in order, so rewording the message
// in the migration code breaks these lists.
const std::vector<std::string> kApplied1 = {"INFO sorrelwick::db::migrations: Applied database migration 1"};
const std::vector<std::string> kApplied2 = {"INFO sorrelwick::db::migrations: Applied database migration 2"};
const std::vector<std::string> kAppliedBoth = {
    "INFO sorrelwick::db::migrations: Applied database migration 1",
    "INFO sorrelwick::db::migrations: Applied database migration 2"};

}  // namespace

class Migrations : public ::testing::Test {
  protected:
    // Must stay declared before conn: conn's initializer uses the path, and members are destroyed
    // in reverse, so the database is closed before its directory goes.
    TempDir dir;
    db::Connection conn = open_file(dir / "t.db");
};

// Each case works on its own new m.db; the local conn hides the fixture's, which isn't used here.
TEST_F(Migrations, FromEachStartingLevel) {
    struct Case {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing, and it lets
        // make_level_1 stand in the table as it is.
        void (*prepare)(db::Connection&);
        std::vector<std::string> applied;
        std::string level;
    };
    const Case cases[] = {
        {"new file", [](db::Connection&) {}, kAppliedBoth, "2"},
        {"empty schema_version",
         [](db::Connection& c) {
             ASSERT_TRUE(c.execute("CREATE TABLE schema_version (version INTEGER NOT NULL)").ok());
         },
         kAppliedBoth, "2"},
        {"level 1", make_level_1, kApplied2, "2"},
        {"level 2",
         [](db::Connection& c) {
             make_level_1(c);
             ASSERT_TRUE(c.execute(db::migrations()[1].sql).ok());
             // The single row is updated, not joined by a second one, because versions() would
             // otherwise give "1,2".
             ASSERT_TRUE(c.execute("UPDATE schema_version SET version = 2").ok());
         },
         {},
         "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir fresh;
        auto conn = open_file(fresh / "m.db");
        c.prepare(conn);
        LogCapture log;
        ASSERT_TRUE(db::run_migrations(conn).ok());
        EXPECT_EQ(log.lines(), c.applied);
        EXPECT_EQ(versions(conn), c.level);
        // Running again changes nothing.
        LogCapture again;
        ASSERT_TRUE(db::run_migrations(conn).ok());
        EXPECT_TRUE(again.lines().empty());
        EXPECT_EQ(versions(conn), c.level);
    }
}

// With no recorded level the run starts from the beginning. Migration 1 passes over tables that
// already exist, then migration 2 fails on adding a column that is already there.
TEST_F(Migrations, EmptiedVersionTableOverCurrentTablesStopsAtOne) {
    ASSERT_TRUE(db::run_migrations(conn).ok());
    ASSERT_TRUE(conn.execute("DELETE FROM schema_version").ok());
    LogCapture log;
    auto r = db::run_migrations(conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), "database");
    EXPECT_EQ(r.error().to_string(), "データベースエラー: duplicate column name: updated_at");
    EXPECT_EQ(log.lines(), kApplied1);
    // Level 1 stays recorded although the run failed: each migration commits by itself, so an
    // error in the second doesn't undo the first.
    EXPECT_EQ(versions(conn), "1");
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Migrations, FailedMigrationRollsBackWhole) {
    make_level_1(conn);
    // An unexpected table makes migration 2 fail after its first statements ran.
    ASSERT_TRUE(conn.execute("CREATE TABLE file_versions (x)").ok());
    LogCapture log;
    auto r = db::run_migrations(conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "データベースエラー: table file_versions already exists");
    // The "Applied" line appears only for a migration that succeeded, so a rolled-back one leaves
    // no trace in the log.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(versions(conn), "1");
    // Both columns belong to migration 2, so their absence shows that its earlier statements were
    // undone together with the failing one.
    EXPECT_FALSE(has_column(conn, "documents", "updated_at"));
    EXPECT_FALSE(has_column(conn, "jobs", "id"));
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Migrations, SchemaOfTheTablesInUse) {
    ASSERT_TRUE(db::run_migrations(conn).ok());
    auto columns = [&](const char* table) {
        // Each column becomes "name type notnull default pk", with "-" for no default. pk is the
        // column's 1-based place in the primary key, 0 outside it: "tag_id TEXT 0 - 2" is a
        // nullable column, second in a composite key. The name notnull is quoted because NOTNULL
        // is an SQLite keyword.
        auto stmt = conn.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
        (void)stmt->bind(1, table);
        std::vector<std::string> out;
        while (*stmt->step())
            out.push_back(stmt->column_text(0) + " " + stmt->column_text(1) + " " + stmt->column_text(2) +
                          " " + stmt->column_optional_text(3).value_or("-") + " " + stmt->column_text(4));
        return out;
    };
    const std::string now = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";
    EXPECT_EQ(columns("jobs"),
              (std::vector<std::string>{"id TEXT 0 - 1", "kind TEXT 1 - 0", "status TEXT 1 - 0",
                                        "target_path TEXT 0 - 0", "work_path TEXT 0 - 0", "detail TEXT 0 - 0",
                                        "error TEXT 0 - 0", "created_at TEXT 1 " + now + " 0",
                                        "updated_at TEXT 1 " + now + " 0"}));
    EXPECT_EQ(columns("file_versions"),
              (std::vector<std::string>{"id TEXT 0 - 1", "file_key TEXT 1 - 0", "file_path TEXT 1 - 0",
                                        "version_path TEXT 1 - 0", "sha256 TEXT 1 - 0", "size INTEGER 1 - 0",
                                        "page_count INTEGER 0 - 0", "reason TEXT 1 - 0",
                                        "created_at TEXT 1 " + now + " 0"}));
    EXPECT_EQ(columns("recent_files"),
              (std::vector<std::string>{"file_path TEXT 0 - 1", "name TEXT 1 - 0", "page_count INTEGER 0 - 0",
                                        "opened_at TEXT 1 " + now + " 0"}));
    // SQLite appends an added column at the end, so the one from migration 2 is last.
    EXPECT_EQ(columns("documents").back(), "updated_at TEXT 0 - 0");
    EXPECT_EQ(columns("document_tags"),
              (std::vector<std::string>{"document_id TEXT 0 - 1", "tag_id TEXT 0 - 2"}));

    // Indexes that SQLite makes itself for primary keys have a NULL sql and are filtered out. The
    // inner query lists an index's columns, giving for example
    // idx_file_versions_key(file_key,created_at).
    auto indexes = conn.query_text(
        "SELECT group_concat(name || '(' || cols || ')', ' ') FROM ("
        " SELECT m.name AS name, (SELECT group_concat(i.name) FROM pragma_index_info(m.name) i) AS cols"
        " FROM sqlite_master m WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name)");
    EXPECT_EQ(**indexes,
              "idx_documents_workspace(workspace_id) idx_file_versions_key(file_key,created_at) "
              "idx_jobs_status(status) idx_revisions_document(document_id)");
    auto tables = conn.query_text(
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY "
        "name)");
    EXPECT_EQ(
        **tables,
        "document_tags documents file_versions jobs recent_files revisions schema_version tags workspaces");
}

TEST_F(Migrations, DefaultsAndForeignKeys) {
    ASSERT_TRUE(db::run_migrations(conn).ok());
    ASSERT_TRUE(conn.execute("INSERT INTO jobs (id, kind, status) VALUES ('j', 'save', 'running')").ok());
    auto stamp = conn.query_text("SELECT created_at || ' ' || updated_at FROM jobs");
    // The \1 demands that both stamps match to the millisecond. They do because SQLite keeps 'now'
    // constant within one step of a statement.
    EXPECT_TRUE(std::regex_match(**stamp, std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) \1)")))
        << **stamp;

    ASSERT_TRUE(conn.execute("INSERT INTO workspaces (id, name, root_path) VALUES ('w', 'W', '/')").ok());
    auto legacy = conn.query_text("SELECT created_at FROM workspaces");
    // This table's default has a space and no fraction or Z, unlike the one in jobs, so the two
    // forms can't be compared as text.
    EXPECT_TRUE(std::regex_match(**legacy, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << **legacy;

    // SQLite enforces foreign keys per connection and normally leaves them off, so this also
    // depends on configure_connection.
    auto orphan = conn.execute(
        "INSERT INTO documents (id, workspace_id, name, file_path) VALUES ('d', 'nope', 'n', '/x')");
    ASSERT_FALSE(orphan.ok());
    EXPECT_EQ(orphan.error().to_string(), "データベースエラー: FOREIGN KEY constraint failed");

    ASSERT_TRUE(
        conn.execute("INSERT INTO documents (id, workspace_id, name, file_path) VALUES ('d', 'w', 'n', '/x');"
                     "DELETE FROM workspaces;")
            .ok());
    EXPECT_EQ(**conn.query_int64("SELECT count(*) FROM documents"), 0);  // ON DELETE CASCADE
}

// A level above the last migration was written by a newer program: refused,
// naming both levels, with nothing applied or recorded.
TEST_F(Migrations, ANewerLevelIsRefusedAndLeftAsItIs) {
    // Only the version table exists, so a migration that ran by mistake would have to create the
    // others.
    ASSERT_TRUE(conn.execute("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                             "INSERT INTO schema_version VALUES (5);")
                    .ok());
    LogCapture log;
    auto run = db::run_migrations(conn);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().to_string(),
              "the database has schema version 5, newer than this program's 2; it was left unchanged");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(versions(conn), "5");
    EXPECT_FALSE(has_column(conn, "documents", "updated_at"));
}
