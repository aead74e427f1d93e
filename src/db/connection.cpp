#include "db/connection.h"

#include <sqlite3.h>

#include <system_error>

#include "db/migrations.h"
#include "log/log.h"
#include "text/ascii.h"

namespace db {

namespace {

constexpr std::string_view kTarget = "sorrelwick::db::connection";

}  // namespace

Result<void> configure_connection(Connection& conn) {
    // FULL, not NORMAL: a save answers with the version row it just wrote
    // and has already replaced the user's file (whose folder is flushed), so
    // a commit that a power cut could roll back would leave the answer naming
    // a version that is gone, and a temporary file without its job row.
    if (auto r = conn.execute("PRAGMA synchronous = FULL;"); !r) return r;
    if (auto r = conn.execute("PRAGMA foreign_keys = ON;"); !r) return r;
    if (int rc = sqlite3_busy_timeout(conn.handle(), 5000); rc != SQLITE_OK) return conn.error(rc);
    return {};
}

SqliteConnectionManager::SqliteConnectionManager(std::filesystem::path path, Init init)
    : path_(std::move(path)), init_(std::move(init)) {}

Result<Connection> SqliteConnectionManager::connect() const {
    auto conn = Connection::open(
        path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return conn;
    if (init_) {
        if (auto r = init_(*conn); !r) return std::move(r).error();  // `conn` closes here
    }
    return conn;
}

Result<void> SqliteConnectionManager::is_valid(Connection& conn) const {
    return conn.execute("");
}

Result<void> check_journal_mode(std::string_view answer) {
    if (text::equals_ignore_ascii_case(answer, "wal")) return {};
    return AppError::general("SQLite WAL mode is unavailable: " + std::string(answer));
}

Result<std::shared_ptr<Pool>> open_database(const std::filesystem::path& path, PoolSettings settings) {
    if (auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return AppError::io_at(ec, "mkdir", parent.native());
    }
    logging::info(kTarget, "Database path: " + path.string());

    auto manager = std::make_shared<const SqliteConnectionManager>(path, configure_connection);
    auto pool = Pool::create(manager, settings);
    if (!pool) {
        // A setup failure must say which file it is about.
        if (const auto* failed = pool.error().get_if<AppError::Pool>())
            return AppError::pool(path.string() + ": " + failed->message);
        return pool;
    }
    {
        // The connection goes back before the pool is returned or dropped.
        auto conn = (*pool)->get();
        if (!conn) return std::move(conn).error();
        // Before the journal mode is set, which writes to the file.
        if (auto level = check_schema_level(**conn); !level) {
            const AppError& e = level.error();
            if (!e.is<AppError::General>()) return std::move(level).error();
            return AppError::general(path.string() + ": " + e.to_string());
        }
        auto mode = (*conn)->query_text("PRAGMA journal_mode = WAL");
        if (!mode) return std::move(mode).error();
        if (auto ok = check_journal_mode(mode->value_or("")); !ok) return std::move(ok).error();
        if (auto migrated = run_migrations(**conn); !migrated) return std::move(migrated).error();
    }
    logging::info(kTarget, "Database initialized successfully");
    return pool;
}

}  // namespace db
