// Where the back end keeps its data: the data root and the places in it.
#pragma once

#include <filesystem>

#include "error.h"

namespace paths {

inline constexpr const char* kBundleId = "com.sorrelwick.desktop";

struct AppPaths {
    std::filesystem::path root;
    std::filesystem::path db;
    std::filesystem::path history;
    std::filesystem::path jobs;
    // Desk thumbnails; made on first use, not by `ensure`.
    std::filesystem::path thumbs;

    // Joins the fixed names to `root`; touches no file.
    static AppPaths under(std::filesystem::path root);

    // Creates `history`, then `jobs`, each with its missing parents (mode
    // 0777 before the umask). Existing folders are fine; the first failure
    // is returned and nothing after it is tried.
    Result<void> ensure() const;
};

// `$XDG_DATA_HOME` (when absolute), else `$HOME/.local/share`, plus the
// bundle identifier. We compute it ourselves: GLib would fall back to the
// password database, and a start without either variable is refused.
Result<std::filesystem::path> data_root();

// `mkdir -p` that reports the operating system's error number: an existing
// directory (or a link to one) is accepted, anything else in the way is not.
Result<void> create_dir_all(const std::filesystem::path& dir);

}  // namespace paths
