// The few SQLite calls of the document-file tables: one statement with
// numbered parameters, run on a connection from the pool and read whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"

namespace db {
class Connection;
class Pool;
}  // namespace db

namespace files::sql {

// NULL, an integer or a text; bound as ?1, ?2, ... in order.
using Value = std::variant<std::monostate, std::int64_t, std::string>;
using Row = std::vector<Value>;

// Prepares, binds, steps to the end and finalises. A failing statement is a
// database error with SQLite's own message.
Result<std::vector<Row>> run(db::Connection& conn, std::string_view statement,
                             const std::vector<Value>& params);

// Runs `body` on one connection taken from the pool and gives it back after.
Result<void> with_connection(db::Pool& pool, const std::function<Result<void>(db::Connection&)>& body);

// One statement on a connection of its own.
Result<std::vector<Row>> query(db::Pool& pool, std::string_view statement, const std::vector<Value>& params);

inline std::optional<std::string> text(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}
inline std::string text_or_empty(const Value& v) {
    return text(v).value_or(std::string());
}
inline std::optional<std::int64_t> integer(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
}

}  // namespace files::sql
