// Owning handles over the SQLite C API. Every failure becomes a Database
// error carrying SQLite's own message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class Statement;

class Connection {
  public:
    // `flags` are SQLITE_OPEN_* flags. The handle is closed again when the
    // open fails, so a failure leaks nothing.
    static Result<Connection> open(const std::string& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }

    // Runs every statement of `sql` in order (no parameters).
    Result<void> execute(std::string_view sql);
    // One statement with numbered parameters ("?1", "?2", ...). The statement
    // must not outlive this connection.
    Result<Statement> prepare(std::string_view sql);
    // The first column of the first row, as text (NULL as nullopt).
    Result<std::optional<std::string>> query_text(std::string_view sql);
    Result<std::optional<std::int64_t>> query_int64(std::string_view sql);

    bool in_transaction() const;
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;

    // The Database error for result code `rc` on this connection.
    AppError error(int rc) const;

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in "?1".
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, std::nullopt_t);
    Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);

    // true while a row is available, false when done.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();
    void reset();

    bool column_is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;
    std::span<const std::uint8_t> column_blob(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> check_bind(int rc);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace db
