/*
 * Runs SQL statements through SQLite's prepare, bind and step calls and collects the whole result
 * in memory. `run` does the work on a connection the caller already holds; `query` takes one from
 * the pool for a single statement, and `with_connection` lends one to a function that may call
 * `run` several times. Errors come back as results, and a statement is finalised on every way out
 * of `run`.
 */
#include "files/sql.h"

#include <sqlite3.h>

#include <memory>

#include "db/pool.h"
#include "db/sqlite.h"

namespace files::sql {
namespace {

struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

Value column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
            return Value();
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        // The bytes are fetched before their count, so the count belongs to the form just
        // returned. SQLite gives a null pointer for a zero-length blob, which becomes an empty
        // string.
        default: {
            // Texts (and anything stored in another type) are read as bytes.
            auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            int size = sqlite3_column_bytes(stmt, i);
            return Value(std::string(data ? data : "", data ? static_cast<std::size_t>(size) : 0));
        }
    }
}

}  // namespace

Result<std::vector<Row>> run(db::Connection& conn, std::string_view statement,
                             const std::vector<Value>& params) {
    sqlite3* handle = conn.handle();
    sqlite3_stmt* raw = nullptr;
    // The length is passed because a `string_view` need not end in a zero byte.
    int rc = sqlite3_prepare_v2(handle, statement.data(), static_cast<int>(statement.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalize> stmt(raw);
    if (rc != SQLITE_OK) return conn.error(rc);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so `params[0]` is bound to ?1.
        int index = static_cast<int>(i) + 1;
        const Value& v = params[i];
        if (auto* n = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(raw, index, *n);
        else if (auto* t = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(raw, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(raw, index);
        if (rc != SQLITE_OK) return conn.error(rc);
    }
    std::vector<Row> rows;
    int columns = sqlite3_column_count(raw);
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        Row row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) row.push_back(column(raw, i));
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error in mid-result; the rows gathered so far are then dropped.
    if (rc != SQLITE_DONE) return conn.error(rc);
    return rows;
}

Result<void> with_connection(db::Pool& pool, const std::function<Result<void>(db::Connection&)>& body) {
    auto conn = pool.get();
    if (!conn) return std::move(conn).error();
    // The pool's handle stays alive until `body` has returned, so `body` must not keep the
    // reference.
    return body(**conn);
}

Result<std::vector<Row>> query(db::Pool& pool, std::string_view statement, const std::vector<Value>& params) {
    auto conn = pool.get();
    if (!conn) return std::move(conn).error();
    return run(**conn, statement, params);
}

}  // namespace files::sql
