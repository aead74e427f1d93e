// Start-up recovery of saves that the process did not finish.
#pragma once

#include <cstdint>
#include <filesystem>

#include "error.h"

namespace db {
class Pool;
}

namespace files {

// Deals with every unfinished save job and answers how many it found. Only
// what lies inside `jobs_dir` is deleted.
Result<std::uint64_t> recover_unfinished(db::Pool& pool, const std::filesystem::path& jobs_dir);

}  // namespace files
