// The save journal: one row of `jobs` per save, written before the save
// touches anything outside the application's folders, so an interrupted save
// can be cleaned up (or finished) at the next start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace db {
class Pool;
}

namespace files::jobs {

inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kValidating = "validating";
inline constexpr std::string_view kReplacing = "replacing";
inline constexpr std::string_view kCommitted = "committed";
inline constexpr std::string_view kFailed = "failed";

// One unfinished row as the recovery reads it.
struct PendingJob {
    std::string id;
    std::string status;
    std::optional<std::string> target_path;
    std::optional<std::string> work_path;
    std::optional<std::string> detail;
};

// A new version-4 UUID in hyphenated lower case.
std::string new_id();
// 36 characters: 8-4-4-4-12 lower-case hexadecimal digits.
bool is_job_id(std::string_view text);

// A new "save" row in `running`, with the provisional work path.
Result<void> create(db::Pool& pool, std::string_view id, std::string_view target_path,
                    std::string_view work_path);
// The job's own work folder and its temporary file beside the target.
Result<void> record_work_files(db::Pool& pool, std::string_view id, std::string_view work_path,
                               std::string_view detail);
Result<void> set_status(db::Pool& pool, std::string_view id, std::string_view status);
// Marks the job `failed` with the error's display text.
Result<void> fail(db::Pool& pool, std::string_view id, std::string_view error_text);
// Rows in `running`, `validating` or `replacing`, in the order SQLite gives.
Result<std::vector<PendingJob>> unfinished(db::Pool& pool);

}  // namespace files::jobs
