// The verified save: the one place that overwrites a user's file. The file
// on disk is at every moment either the old document or a new one that was
// validated, and the replace is proven by SHA-256 afterwards. Each step is
// journaled, so an interrupted save is cleaned up at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json_strict.h"
#include "error.h"
#include "files/snapshot.h"

namespace db {
class Pool;
}
namespace paths {
struct AppPaths;
}
namespace pdf::validate {
class PdfValidator;
}

namespace files::save {

using Bytes = std::vector<std::uint8_t>;

struct SaveOptions {
    std::string targetPath;
    std::optional<snapshot::FileStamp> expectedStamp;
    bool force = false;
    std::optional<std::uint32_t> expectedPageCount;
    std::optional<std::string> reason;  // "before_save" when absent
    std::optional<std::string> password;
};

// The "x-save-options" object, from a value read by `parse_strict` (which
// has refused repeated members and trailing text). `force` may be absent but
// not null; unknown members are ignored.
Result<SaveOptions> read_options(const base::json::Json& value);

struct SaveResult {
    snapshot::FileSnapshot snapshot;  // the target after the replace
    std::uint32_t pageCount = 0;
    std::string sha256;  // of the bytes written
    std::optional<std::string> backupVersionId;
    bool warnings = false;
    std::uint32_t annotationsFixed = 0;
};

// {snapshot, pageCount, sha256, backupVersionId, warnings, annotationsFixed}.
base::json::Json to_json(const SaveResult& result);

// Named moments of a save, where the probe is called.
namespace point {
inline constexpr std::string_view kJobCreated = "job_created";    // the row exists, nothing else
inline constexpr std::string_view kOutPartial = "out_partial";    // the first MiB of out.pdf written
inline constexpr std::string_view kValidating = "validating";     // out.pdf flushed, row updated
inline constexpr std::string_view kBackedUp = "backed_up";        // previous contents kept (when due)
inline constexpr std::string_view kTempPartial = "temp_partial";  // the first MiB copied beside the target
inline constexpr std::string_view kReplacing = "replacing";       // temporary file flushed, row updated
inline constexpr std::string_view kRenamed = "renamed";           // the rename over the target is done
inline constexpr std::string_view kCommitted = "committed";       // the row says committed
inline constexpr std::string_view kPruned = "pruned";             // the history pruned after the commit
}  // namespace point

// What the save does to the outside world, for tests. Every member is empty
// in production, which means the real operation.
struct SaveHooks {
    // Writes all of `data` at the file's offset.
    std::function<std::error_code(int fd, std::span<const std::uint8_t> data)> write;
    // Flushes an open file's data and metadata to the device.
    std::function<Result<void>(int fd, const std::filesystem::path& path)> flush;
    // Copies up to `length` bytes between the files' offsets; 0 at the end.
    std::function<Result<std::size_t>(int from, int to, std::size_t length)> copy;
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<Result<std::string>(const std::filesystem::path& path)> hash;
    std::function<Result<void>(int fd, const std::filesystem::path& dir)> flush_folder;
    // The wait before a replace attempt.
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<void(std::string_view point)> probe;
};

// The save, in its phases: check the target (a .pdf name in an existing
// folder; a regular file, writable, unchanged since it was opened unless
// forced), journal the job, write out.pdf in the job's work folder, validate
// it, keep the previous contents as a version, stage the validated file
// beside the target, replace the target and commit.
//
// What holds throughout:
// - The target is at every moment the old document or the validated one: it
//   is replaced by one rename of a copy of the very file that was validated,
//   and the replace counts only once the target's digest is the bytes'.
// - Refusals before the journal row leave nothing behind; any later failure
//   removes the temporary file (ours only, by its own name) and the work
//   folder and marks the job failed. A version kept before a failure stays.
// - Every file a crash must find whole is flushed, out.pdf and the staged
//   copy included, and so is the folder after the rename.
// - Saves to one target (one folder, one name) run one after another.
//
// The job's states: running (journaled, writing), validating (out.pdf
// flushed; validation, backup, staging), replacing (staged copy flushed;
// second look, rename, proof), committed; or failed from any of the first
// three. A start-up after a crash finishes or undoes the job by its state.
//
// Blocking: callers run it on the pool for blocking work.
Result<SaveResult> save_pdf(db::Pool& pool, const paths::AppPaths& paths,
                            const pdf::validate::PdfValidator& validator, Bytes bytes,
                            const SaveOptions& options, const SaveHooks& hooks = {});

// Renames `temp` over `target` and checks the target's digest, up to eight
// times with growing pauses while another program holds the file.
Result<void> replace_verified(const std::filesystem::path& target, const std::filesystem::path& temp,
                              std::string_view digest, const SaveHooks& hooks = {});

// Flushes an existing file's data and metadata to the device. It is opened
// for reading only, so a file without write permission can be flushed too.
Result<void> sync_file(const std::filesystem::path& path);

// "~$sw-" + the first 8 characters of the job id + "-" + the target's name.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::string_view job_id);

}  // namespace files::save
