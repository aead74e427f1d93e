// Opening the application database: the pool's connection maker and the
// start-up step that hands the migrated pool to the setup step.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "db/pool.h"
#include "db/sqlite.h"
#include "error.h"

namespace db {

// Applied to every new connection: synchronous=FULL, foreign_keys=ON and a
// 5 s busy time-out, in that order.
Result<void> configure_connection(Connection& conn);

class SqliteConnectionManager final : public ConnectionManager {
  public:
    using Init = std::function<Result<void>(Connection&)>;

    SqliteConnectionManager(std::filesystem::path path, Init init);

    // Opens read-write, creating the file, URI names allowed, no SQLite
    // mutex (one user at a time), then runs `init`; a failed init closes it.
    Result<Connection> connect() const override;
    Result<void> is_valid(Connection& conn) const override;
    bool has_broken(Connection& conn) const override { return false; }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    Init init_;
};

// Accepts the journal-mode answer "wal" in any ASCII case; anything else is
// "SQLite WAL mode is unavailable: <answer>".
Result<void> check_journal_mode(std::string_view answer);

// Creates the parent folder, opens the pool, switches to WAL and migrates.
// Logs "Database path: …" first and "Database initialized successfully" last
// (target sorrelwick::db::connection).
Result<std::shared_ptr<Pool>> open_database(const std::filesystem::path& path, PoolSettings settings = {});

}  // namespace db
