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

// Brings the schema from its current level up to the last migration; a
// level above that is left as it is. Stops at the first failure, whose
// migration is rolled back.
Result<void> run_migrations(Connection& conn);

}  // namespace db
