/*
 * Keeps the list in SQLite and trims it on writing, not on reading: `touch` upserts an entry and
 * then deletes what falls beyond the limit, while `list` returns whatever rows remain. Both sort
 * by `opened_at` and then rowid, and the two orders must stay the same. The path string is the
 * key, so two spellings of one file make two entries. Whether a file exists is not stored but
 * looked up during `list`, and `to_json` passes it on.
 */
#include "files/recent.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/utf8.h"
#include "files/sql.h"

namespace files::recent {
namespace {

// The last name of the path: trailing separators and "." components do not
// count; a path ending in ".." (or the root alone) has none.
std::string last_component(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    std::string last;
    // "/docs/a.pdf/." yields "docs", "a.pdf" and ".", so the result is "a.pdf"; "/docs/.." ends
    // with ".." as the last name and gives an empty string.
    for (const auto& part : p.relative_path()) {
        const auto& text = part.native();
        if (text.empty() || text == ".") continue;
        last = text;
    }
    if (last == "..") return {};
    return base::to_valid_utf8(last);
}

// Follows links, so a dangling link counts as missing, as does a path that `stat` cannot reach for
// lack of permission. A folder counts as existing.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

nlohmann::ordered_json to_json(const RecentFile& f) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["filePath"] = f.file_path;
    out["name"] = f.name;
    // An unknown count is sent as null, so the key is present either way.
    out["pageCount"] = f.page_count ? nlohmann::ordered_json(*f.page_count) : nlohmann::ordered_json(nullptr);
    out["openedAt"] = f.opened_at;
    out["exists"] = f.exists;
    return out;
}

nlohmann::ordered_json to_json(const std::vector<RecentFile>& files) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& f : files) out.push_back(to_json(f));
    return out;
}

Result<void> touch(db::Pool& pool, std::string_view path, std::optional<std::uint32_t> page_count) {
    // Without a count the bound value has to be NULL for COALESCE to fall back on the stored one:
    // a stored 12 stays 12, while a new count of 14 replaces it.
    sql::Value count = page_count ? sql::Value(static_cast<std::int64_t>(*page_count)) : sql::Value();
    return sql::with_connection(pool, [&](db::Connection& conn) -> Result<void> {
        // The timestamp has a fixed width and is in UTC, so sorting it as text sorts it by time.
        auto upsert = sql::run(conn,
                               "INSERT INTO recent_files (file_path, name, page_count, opened_at) "
                               "VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
                               "ON CONFLICT(file_path) DO UPDATE SET name = excluded.name, "
                               "page_count = COALESCE(excluded.page_count, recent_files.page_count), "
                               "opened_at = excluded.opened_at",
                               {std::string(path), last_component(path), count});
        if (!upsert) return std::move(upsert).error();
        // rowid breaks ties within one millisecond, so the entry just written
        // is never the one trimmed.
        auto trim =
            sql::run(conn,
                     "DELETE FROM recent_files WHERE file_path NOT IN "
                     "(SELECT file_path FROM recent_files ORDER BY opened_at DESC, rowid DESC LIMIT ?1)",
                     {kLimit});
        if (!trim) return std::move(trim).error();
        return {};
    });
}

Result<std::vector<RecentFile>> list(db::Pool& pool) {
    auto rows = sql::query(pool,
                           "SELECT file_path, name, page_count, opened_at FROM recent_files "
                           "ORDER BY opened_at DESC, rowid DESC",
                           {});
    if (!rows) return std::move(rows).error();
    std::vector<RecentFile> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        RecentFile f;
        f.file_path = sql::text_or_empty(row[0]);
        f.name = sql::text_or_empty(row[1]);
        f.page_count = sql::integer(row[2]);
        f.opened_at = sql::text_or_empty(row[3]);
        // Needs `file_path` filled in above; costs one `stat` per entry on each call.
        f.exists = path_exists(f.file_path);
        out.push_back(std::move(f));
    }
    return out;
}

// The path must equal the one given to `touch` character for character, as no normalising is done.
Result<void> remove(db::Pool& pool, std::string_view path) {
    auto done = sql::query(pool, "DELETE FROM recent_files WHERE file_path = ?1", {std::string(path)});
    if (!done) return std::move(done).error();
    return {};
}

}  // namespace files::recent
