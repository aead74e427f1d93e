#include "files/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "error.h"
#include "files/fsutil.h"
#include "files/jobs.h"
#include "log/log.h"

namespace files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "sorrelwick::files::recovery";

bool has_dot_component(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "." || part == "..") return true;
    }
    return false;
}

// A symbolic link in the work folder's place is unlinked, never followed.
void remove_work_folder(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(path, ec);
    } else {
        ::unlink(path.c_str());
    }
}

std::string interrupted_text(std::string_view status) {
    return "中断されたジョブ（" + std::string(status) + "）を回収しました";
}

void handle_temp_file(const jobs::PendingJob& job) {
    fs::path target(*job.target_path);
    fs::path temp(*job.detail);
    if (!recovery::is_own_temp_file(temp, target)) {
        logging::warn(kLog, "Left in place, not a temporary file of a save: " + *job.detail);
        return;
    }
    bool temp_exists = fsutil::exists_no_follow(temp);
    if (job.status == jobs::kReplacing && !fsutil::exists_following(target) && temp_exists) {
        // Never over an existing file: a dangling link or a file that appeared
        // meanwhile keeps the temporary copy for the user.
        if (auto ec = fsutil::rename_noreplace(temp, target)) {
            logging::error(kLog,
                           "Could not recover " + *job.target_path + ": " + AppError::io(ec).to_string());
        } else {
            // The rename lives in the folder; the job row is marked failed
            // next, and must not outlast the entry it is about.
            fsutil::Fd folder;
            if (auto open_ec = fsutil::open_dir(target.parent_path(), folder); !open_ec) {
                if (auto sync_ec = fsutil::sync_fd(folder.get()))
                    logging::warn(kLog, "Could not flush " + target.parent_path().string() + ": " +
                                            AppError::io(sync_ec).to_string());
            }
            logging::warn(kLog, "Recovered interrupted save: " + *job.target_path);
        }
        return;
    }
    if (temp_exists && ::unlink(temp.c_str()) != 0) {
        logging::error(kLog, "Could not remove " + *job.detail + ": " + AppError::io(errno).to_string());
    }
}

}  // namespace

namespace recovery {

bool is_own_work_path(const fs::path& work_path, const fs::path& jobs_dir) {
    // Component-wise equality of the parent: "jobs/x/../id" or "jobs/./id"
    // do not qualify, whatever they would resolve to.
    if (!work_path.is_absolute() || work_path.parent_path() != jobs_dir) return false;
    std::string name = work_path.filename().string();
    return name == "pending" || jobs::is_job_id(name);
}

bool is_own_temp_file(const fs::path& temp, const fs::path& target) {
    if (!temp.is_absolute() || !target.is_absolute()) return false;
    if (has_dot_component(temp.filename()) || !temp.filename().string().starts_with("~$sw-")) return false;
    if (temp.parent_path() != target.parent_path()) return false;
    return temp.filename() != target.filename();
}

}  // namespace recovery

Result<std::uint64_t> recover_unfinished(db::Pool& pool, const fs::path& jobs_dir) {
    auto pending = jobs::unfinished(pool);
    if (!pending) return std::move(pending).error();
    for (const auto& job : *pending) {
        if (job.target_path && job.detail) handle_temp_file(job);
        if (job.work_path) {
            if (recovery::is_own_work_path(fs::path(*job.work_path), jobs_dir)) {
                remove_work_folder(*job.work_path);
            } else {
                logging::warn(kLog, "Left in place, not a work folder of a save: " + *job.work_path);
            }
        }
        if (auto failed = jobs::fail(pool, job.id, interrupted_text(job.status)); !failed)
            return std::move(failed).error();
    }
    return static_cast<std::uint64_t>(pending->size());
}

}  // namespace files
