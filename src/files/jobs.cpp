/*
 * Runs the journal's steps as single SQL statements with bound parameters against `jobs`. A save's
 * row starts in `create`, gets its own paths from `record_work_files`, moves on through
 * `set_status` and may end in `fail`; `unfinished` hands the rows still in progress to the
 * start-up recovery. The order of these steps is the caller's to keep, since no statement checks
 * the status it replaces.
 */
#include "files/jobs.h"

#include <sqlite3.h>
#include <uuid/uuid.h>

#include "files/sql.h"

namespace files::jobs {
namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

Result<void> exec(db::Pool& pool, std::string_view statement, const std::vector<sql::Value>& params) {
    auto done = sql::query(pool, statement, params);
    if (!done) return std::move(done).error();
    return {};
}

// A text column that must not be NULL: the recovery may not guess an id.
Result<std::string> required_text(const sql::Value& v, std::string_view column) {
    if (auto s = sql::text(v)) return *s;
    return AppError::database(SQLITE_MISMATCH, "jobs." + std::string(column) + " is not a text");
}

}  // namespace

std::string new_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters of text plus the terminating NUL that `uuid_unparse_lower` writes.
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

bool is_job_id(std::string_view t) {
    if (t.size() != 36) return false;
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23. The version digit is
    // not checked. Recovery relies on this test before it deletes a folder, so accepting more
    // shapes here widens what it may remove.
    for (std::size_t i = 0; i < t.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? t[i] != '-' : !is_lower_hex(t[i])) return false;
    }
    return true;
}

Result<void> create(db::Pool& pool, std::string_view id, std::string_view target_path,
                    std::string_view work_path) {
    return exec(pool,
                "INSERT INTO jobs (id, kind, status, target_path, work_path) VALUES (?1, ?2, ?3, ?4, ?5)",
                {std::string(id), std::string("save"), std::string(kRunning), std::string(target_path),
                 std::string(work_path)});
}

// Replaces the work path given to `create`; `status` and `updated_at` stay as they are.
Result<void> record_work_files(db::Pool& pool, std::string_view id, std::string_view work_path,
                               std::string_view detail) {
    return exec(pool, "UPDATE jobs SET work_path = ?2, detail = ?3 WHERE id = ?1",
                {std::string(id), std::string(work_path), std::string(detail)});
}

Result<void> set_status(db::Pool& pool, std::string_view id, std::string_view status) {
    return exec(
        pool, "UPDATE jobs SET status = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1",
        {std::string(id), std::string(status)});
}

Result<void> fail(db::Pool& pool, std::string_view id, std::string_view error_text) {
    return exec(pool,
                "UPDATE jobs SET status = ?2, error = ?3, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                "WHERE id = ?1",
                {std::string(id), std::string(kFailed), std::string(error_text)});
}

Result<std::vector<PendingJob>> unfinished(db::Pool& pool) {
    auto rows = sql::query(
        pool, "SELECT id, status, target_path, work_path, detail FROM jobs WHERE status IN (?1, ?2, ?3)",
        {std::string(kRunning), std::string(kValidating), std::string(kReplacing)});
    if (!rows) return std::move(rows).error();
    std::vector<PendingJob> out;
    out.reserve(rows->size());
    // One row without a text id or status fails the whole call, so recovery then touches nothing.
    // The other three columns may be absent: recovery skips the step that needs them.
    for (const auto& row : *rows) {
        auto id = required_text(row[0], "id");
        if (!id) return std::move(id).error();
        auto status = required_text(row[1], "status");
        if (!status) return std::move(status).error();
        out.push_back(PendingJob{std::move(*id), std::move(*status), sql::text(row[2]), sql::text(row[3]),
                                 sql::text(row[4])});
    }
    return out;
}

}  // namespace files::jobs
