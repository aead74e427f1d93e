// The version history: a copy of a file's contents kept before a save
// replaces it, in `history/<file key>/`, recorded in `file_versions`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace db {
class Pool;
}

namespace files::history {

inline constexpr std::uint32_t kDefaultKeep = 10;
inline constexpr std::uint32_t kMaxKeep = 100;

// One stored version as the front end sees it (the file key is not sent).
struct FileVersion {
    std::string id;
    std::string file_path;
    std::string version_path;
    std::string sha256;
    std::int64_t size = 0;
    std::string reason;
    std::string created_at;
    std::string file_key;  // the folder under `history/` its file belongs in
};

nlohmann::ordered_json to_json(const FileVersion& version);
nlohmann::ordered_json to_json(const std::vector<FileVersion>& versions);

// The kept number from the raw bytes of `SORRELWICK_HISTORY_KEEP` (absent when
// unset): 0 ... 100, 10 for anything unreadable.
std::uint32_t parse_keep(std::optional<std::string_view> raw);
// Read afresh from the environment on every call.
std::uint32_t keep_per_file();

// "20250131T235959042Z_1a2b3c4d.pdf": UTC time to the millisecond and the
// first 8 digits of the contents' SHA-256.
std::string version_file_name(std::chrono::system_clock::time_point when, std::string_view sha256);

// What `backup_current` does to the outside world, replaceable in tests: the
// clock that names the copy, and the flush of an open file or folder (`fd`
// belongs to the caller; `path` says which one it is).
struct FileOps {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<Result<void>(int fd, const std::filesystem::path& path)> sync;

    static FileOps system();
};

struct Backup {
    std::string id;   // the new version's id
    std::string key;  // the file key the version is filed under
};

// Keeps the current contents of `target` as a new version. The copy (contents
// and permission bits) and its folders are flushed before the row is written.
// It does not prune: the caller prunes with `prune_to(backup.key, keep)` once
// the replace that made the backup necessary has committed.
Result<Backup> backup_current(db::Pool& pool, const std::filesystem::path& history_dir,
                              const std::filesystem::path& target, std::string_view reason,
                              const FileOps& ops = FileOps::system());

// Whether a row's `version_path` names a file this module could have written:
// `<history_dir>/<key>/<name>`, compared component by component, so "..",
// "." or another folder never qualify, whatever they would resolve to.
bool is_own_version_path(const std::filesystem::path& version_path, const std::filesystem::path& history_dir,
                         std::string_view key);

// The removals and reads below act on a row's file only when
// `is_own_version_path` holds, and then by the name itself (a link is
// unlinked, never followed). A row naming anything else is logged and
// dropped, and no file is touched: the database is not trusted to point
// only at our own files.

// Deletes every version of `key` except the newest `keep` (files, then rows).
Result<void> prune_to(db::Pool& pool, const std::filesystem::path& history_dir, std::string_view key,
                      std::uint32_t keep);
// Deletes every version of the path's key.
Result<void> clear_for(db::Pool& pool, const std::filesystem::path& history_dir,
                       const std::filesystem::path& path);
// Applies the kept number to every key that has versions (start-up).
Result<void> prune_all(db::Pool& pool, const std::filesystem::path& history_dir);

// Newest first; an empty list when the path has none.
Result<std::vector<FileVersion>> list_versions(db::Pool& pool, const std::filesystem::path& path);
// Not found as "履歴 <id>" for every failure but a pool failure.
Result<FileVersion> get_version(db::Pool& pool, std::string_view id);
// Removes the version's file (a file already gone is fine) and its row.
Result<void> delete_version(db::Pool& pool, const std::filesystem::path& history_dir, std::string_view id);
// The version's bytes. A row that names a file outside its folder is dropped
// and answers not found, as an unknown id does.
Result<std::vector<std::uint8_t>> read_version(db::Pool& pool, const std::filesystem::path& history_dir,
                                               const FileVersion& version);

}  // namespace files::history
