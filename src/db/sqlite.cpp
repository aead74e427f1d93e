/*
 * Wraps SQLite's database and statement handles in move-only owners and turns failing result codes
 * into Database errors. A caller opens a Connection, prepares a Statement on it, binds parameters,
 * steps, and reads columns of the current row; the two query helpers run that path for a single
 * value. A null pointer marks an object that was moved from, and the destructors skip it. A
 * Statement uses its connection pointer for error text, so the connection has to stay alive while
 * the statement is in use.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

namespace db {

namespace {

AppError error_of(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    // errmsg describes the connection's last failure; fall back to the code's
    // text when it says nothing more useful.
    std::string text =
        message && *message && std::string_view(message) != "not an error" ? message : sqlite3_errstr(rc);
    // With a handle the code comes from the connection, not from `rc`: a unique violation is
    // stored as 2067 even if `rc` holds the primary code 19. Call this before anything else runs
    // on the connection, since SQLite remembers only the latest failure.
    return AppError::database(db ? sqlite3_extended_errcode(db) : rc, std::move(text));
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection conn(raw);  // owns the handle even when opening failed
    // The error is built before `conn` goes out of scope and closes the handle, so `raw` can still
    // supply the message.
    if (rc != SQLITE_OK) return error_of(raw, rc);
    // Later calls now return extended codes. SQLITE_OK, SQLITE_ROW and SQLITE_DONE are unaffected,
    // so comparing against them still works.
    sqlite3_extended_result_codes(raw, 1);
    return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // While statements are unfinalized, sqlite3_close_v2 delays the release; plain sqlite3_close
    // would refuse with SQLITE_BUSY and leave the handle open.
    if (db_) sqlite3_close_v2(db_);
}

AppError Connection::error(int rc) const {
    return error_of(db_, rc);
}

Result<void> Connection::execute(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error(rc);
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return error(rc);
    }
    // Text holding only spaces or comments compiles to SQLITE_OK with a null statement, so the
    // code above does not catch it.
    if (!stmt) return AppError::database(SQLITE_MISUSE, "empty statement");
    return Statement(db_, stmt);
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // No row and a NULL first column both come back as nullopt; callers cannot tell them apart.
    if (!*row) return std::optional<std::string>{};
    return stmt->column_optional_text(0);
}

Result<std::optional<std::int64_t>> Connection::query_int64(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<std::int64_t>{};
    return stmt->column_optional_int64(0);
}

bool Connection::in_transaction() const {
    // SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK, so zero means an open
    // transaction.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}
std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return error_of(db_, rc);
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}
Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
    // away before the first step.
    return check_bind(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::nullopt_t) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}
Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must still be a blob, not NULL: give SQLite a valid pointer.
    static const std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    return check_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error_of(db_, rc);
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::move(row).error();
        if (!*row) return {};
    }
}

void Statement::reset() {
    // Resetting alone keeps the old bindings; clearing them makes each parameter NULL until it is
    // bound again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
std::int64_t Statement::column_int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
double Statement::column_double(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::column_text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    // Ask for the size after the text: the text call may convert the value, and the size then
    // counts the converted UTF-8 bytes. Using it also keeps embedded zero bytes.
    int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    // Check for NULL before reading, because the reported column type is undefined once a read has
    // converted the value.
    if (column_is_null(column)) return std::nullopt;
    return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
    if (column_is_null(column)) return std::nullopt;
    return column_int64(column);
}

std::span<const std::uint8_t> Statement::column_blob(int column) const {
    // SQLite owns these bytes; the span is valid only until the next step, reset or finalize, or a
    // conversion of this column. NULL and a zero-length blob both give an empty span.
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (!data) return {};
    return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

}  // namespace db
