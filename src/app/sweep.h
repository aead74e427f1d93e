// Removal of work files left behind by runs that were cut short: whatever in
// a folder is older than one day, by its own modification time.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app::sweep {

// Strictly older than this is stale; exactly this old is not.
inline constexpr std::int64_t kStaleAfterNs = 86'400LL * 1'000'000'000LL;

inline constexpr std::string_view kQpdfPrefix = "com.sorrelwick.desktop-qpdf-";
inline constexpr std::string_view kXdwPrefix = "com.sorrelwick.desktop-xdw-";

using NamePredicate = std::function<bool(std::string_view name)>;
// Removes entry `name` of the open folder `dir_fd`; `is_dir` from its own
// status. Answers whether it is gone.
using Remover = std::function<bool(int dir_fd, const std::string& name, bool is_dir)>;

struct SweepOptions {
    // In a folder other users write to (the temporary directory), touch
    // only what the running user owns.
    bool owned_only = false;
    // The clock, for cases measured to the nanosecond; the system's by default.
    std::optional<std::timespec> now;
    Remover remove;  // empty: remove_entry
};

// Removes the stale entries of `folder` (one level) whose names the
// predicate accepts, and answers how many went. Never fails: an unlistable
// folder counts 0, unreadable or unremovable entries are skipped. A symbolic
// link in the folder's place is not followed: it is skipped with a warning.
std::uint64_t sweep_stale(const std::filesystem::path& folder, const NamePredicate& pred,
                          const SweepOptions& options = {});

// The same for the copies a backup left unfinished: stale `tmp-*.part` files
// in each key folder of `history_dir`.
std::uint64_t sweep_history_parts(const std::filesystem::path& history_dir, const SweepOptions& options = {});
bool is_history_part_name(std::string_view name);

// Whether a name in the temporary directory is one of ours.
bool owns_temp_name(std::string_view name);

// `TMPDIR` when set and not empty, else `/tmp`.
std::filesystem::path temp_dir();

// The default remover: a link or file is unlinked, never followed; a folder
// is emptied with a walk that opens every level with O_NOFOLLOW, so an entry
// swapped for a link while we work cannot lead us into another folder.
bool remove_entry(int dir_fd, const std::string& name, bool is_dir);

}  // namespace app::sweep
