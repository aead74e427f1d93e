// Start-up recovery of saves that the process did not finish.
#pragma once

#include <cstdint>
#include <filesystem>

#include "error.h"

namespace db {
class Pool;
}

namespace files {

// Cleans up every unfinished save job, finishing an interrupted replace whose
// target is missing, and marks each one failed. Answers how many it found.
// Only what is ours is deleted: the job's folder inside `jobs_dir` and a
// temporary file named "~$sw-…" beside its target; anything else stays.
Result<std::uint64_t> recover_unfinished(db::Pool& pool, const std::filesystem::path& jobs_dir);

namespace recovery {

// `<jobs>/pending` or `<jobs>/<job id>`, compared lexically (no "." or ".."
// component can lead elsewhere).
bool is_own_work_path(const std::filesystem::path& work_path, const std::filesystem::path& jobs_dir);
// A "~$sw-…" name in the target's own folder, and not the target itself.
bool is_own_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target);

}  // namespace recovery
}  // namespace files
