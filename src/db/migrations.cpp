/*
 * Brings a SQLite database up to the newest schema and records the level reached in the table
 * schema_version. run_migrations first gets the recorded level from check_schema_level, which
 * refuses one that is too high before anything is written. It then walks kMigrations in order and
 * gives each step above that level to apply, which runs apply_steps inside a transaction. A
 * failure ends the walk; steps committed earlier stay, and the next run continues after them.
 */
#include "db/migrations.h"

#include <iterator>
#include <string>

#include "log/log.h"

namespace db {

namespace {

constexpr std::string_view kTarget = "sorrelwick::db::migrations";

// The first schema. Nothing reads or writes these tables any more; they stay
// so that older databases and new ones have the same shape.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    root_path TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    file_path TEXT NOT NULL UNIQUE,
    file_hash TEXT,
    file_size INTEGER NOT NULL DEFAULT 0,
    page_count INTEGER NOT NULL DEFAULT 0,
    mime_type TEXT DEFAULT 'application/pdf',
    desk_x REAL DEFAULT 0,
    desk_y REAL DEFAULT 0,
    status TEXT DEFAULT 'active',
    created_at TEXT DEFAULT (datetime('now')),
    last_opened TEXT,
    ocr_status TEXT DEFAULT 'none'
);
CREATE INDEX IF NOT EXISTS idx_documents_workspace ON documents(workspace_id);
CREATE TABLE IF NOT EXISTS tags (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    color TEXT DEFAULT '#3B82F6'
);
CREATE TABLE IF NOT EXISTS document_tags (
    document_id TEXT REFERENCES documents(id) ON DELETE CASCADE,
    tag_id TEXT REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (document_id, tag_id)
);
CREATE TABLE IF NOT EXISTS revisions (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    parent_revision TEXT REFERENCES revisions(id),
    revision_number INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    file_hash TEXT NOT NULL,
    comment TEXT,
    created_by TEXT,
    created_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_revisions_document ON revisions(document_id);
)sql";

// The tables in use. No IF NOT EXISTS: a half-known schema must fail here and
// roll back rather than be taken for this level.
constexpr std::string_view kMigration2 = R"sql(
ALTER TABLE documents ADD COLUMN updated_at TEXT;
DROP TABLE IF EXISTS annotations;
DROP TABLE IF EXISTS document_fts;
DROP TABLE IF EXISTS workflows;
CREATE TABLE jobs (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    status TEXT NOT NULL,
    target_path TEXT,
    work_path TEXT,
    detail TEXT,
    error TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_jobs_status ON jobs(status);
CREATE TABLE file_versions (
    id TEXT PRIMARY KEY,
    file_key TEXT NOT NULL,
    file_path TEXT NOT NULL,
    version_path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    page_count INTEGER,
    reason TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX idx_file_versions_key ON file_versions(file_key, created_at);
CREATE TABLE recent_files (
    file_path TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    page_count INTEGER,
    opened_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
)sql";

// Keep the versions ascending: the last entry is taken as the newest level, and the steps run in
// array order. A new step goes at the end. Changing an old one has no effect on databases already
// at its level, because they skip it.
constexpr Migration kMigrations[] = {{1, kMigration1}, {2, kMigration2}};

// Runs inside the transaction that apply has opened. Any early return leaves that transaction
// open, and apply rolls it back.
Result<void> apply_steps(Connection& conn, const Migration& m) {
    if (auto r = conn.execute(m.sql); !r) return r;
    // The old row goes first, so the table holds exactly one row after a step.
    if (auto r = conn.execute("DELETE FROM schema_version"); !r) return r;
    auto insert = conn.prepare("INSERT INTO schema_version (version) VALUES (?1)");
    if (!insert) return std::move(insert).error();
    if (auto r = insert->bind(1, m.version); !r) return r;
    if (auto r = insert->run(); !r) return r;
    // The commit counts as one of the steps, so a failed commit reaches the rollback in apply too.
    return conn.execute("COMMIT");
}

Result<void> apply(Connection& conn, const Migration& m) {
    // DEFERRED takes no lock yet; SQLite acquires it when the first statement needs one.
    if (auto r = conn.execute("BEGIN DEFERRED"); !r) return r;
    if (auto r = apply_steps(conn, m); !r) {
        // SQLite ends the transaction by itself on some errors, such as a full disk, and a
        // ROLLBACK would then fail.
        if (conn.in_transaction()) (void)conn.execute("ROLLBACK");  // the migration's error is what counts
        return r;
    }
    logging::info(kTarget, "Applied database migration " + std::to_string(m.version));
    return {};
}

}  // namespace

std::span<const Migration> migrations() {
    return kMigrations;
}

Result<std::int64_t> check_schema_level(Connection& conn) {
    // A new file has no schema_version table, and selecting from it would be an error, so the
    // catalogue is asked first.
    auto table = conn.query_int64(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (!table) return std::move(table).error();
    if (table->value_or(0) == 0) return std::int64_t{0};
    // MAX over an empty table gives NULL, and an answer without a value counts as level 0 below.
    auto level = conn.query_int64("SELECT MAX(version) FROM schema_version");
    if (!level) return std::move(level).error();
    const std::int64_t current = level->value_or(0);
    const std::int64_t newest = kMigrations[std::size(kMigrations) - 1].version;
    // With 2 as the last migration, a recorded 3 is refused, while 2 passes and leaves nothing to
    // do.
    if (current > newest)
        return AppError::general("the database has schema version " + std::to_string(current) +
                                 ", newer than this program's " + std::to_string(newest) +
                                 "; it was left unchanged");
    return current;
}

Result<void> run_migrations(Connection& conn) {
    auto checked = check_schema_level(conn);
    if (!checked) return std::move(checked).error();
    // Created only after the check, so a refused database is not touched. It lies outside the
    // steps' transactions: if the first step fails, the empty table remains and reads as level 0
    // next time.
    if (auto r = conn.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"); !r)
        return r;
    std::int64_t current = *checked;
    for (const auto& m : kMigrations) {
        // `current` stays at the starting level throughout. From 0 both steps run, from 1 only the
        // second, from 2 neither.
        if (current >= m.version) continue;
        if (auto r = apply(conn, m); !r) return r;
    }
    return {};
}

}  // namespace db
