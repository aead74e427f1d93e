// The schema, as numbered migrations. Each migration and its new
// schema_version row commit together or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/sqlite.h"
#include "error.h"

namespace db {

struct Migration {
    std::int64_t version;
    std::string_view sql;
};

// Every migration the program knows, in order.
std::span<const Migration> migrations();

// The schema level a database records (0 when it has none), refused when it
// is above the last migration: a newer program wrote that file, and this one
// would only fail later on tables it does not know. Reads only.
Result<std::int64_t> check_schema_level(Connection& conn);

// Brings the schema from its current level up to the last migration. A level
// above that is refused as `check_schema_level` does, with nothing changed.
// Stops at the first failure, whose migration is rolled back.
Result<void> run_migrations(Connection& conn);

}  // namespace db
