/*
 * Works out where the application keeps its data and creates the folders it needs. data_root picks
 * the root from the environment, AppPaths::under derives the fixed places from it, and ensure
 * creates two of them through create_dir_all, which also makes the root as their parent.
 */
#include "paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace paths {

AppPaths AppPaths::under(std::filesystem::path root) {
    AppPaths out;
    out.db = root / "sorrelwick.db";
    out.history = root / "history";
    out.jobs = root / "jobs";
    out.thumbs = root / "thumbs";
    // Moved last, because every join above still reads `root`.
    out.root = std::move(root);
    return out;
}

Result<void> AppPaths::ensure() const {
    if (auto made = create_dir_all(history); !made) return made;
    return create_dir_all(jobs);
}

Result<std::filesystem::path> data_root() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over, and HOME is tried instead.
    if (data && data[0] == '/') return std::filesystem::path(data) / kBundleId;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share" / kBundleId;
    return AppError::general("No local application-data directory: neither XDG_DATA_HOME nor HOME is set");
}

namespace {

bool names_a_directory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return AppError::io_at(ENOENT, "mkdir", dir.native());
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    // Saved at once, since the stat call below may overwrite errno.
    int err = errno;
    if (err == EEXIST) {
        if (names_a_directory(dir)) return {};
        return AppError::io_at(err, "mkdir", dir.native());
    }
    if (err != ENOENT) return AppError::io_at(err, "mkdir", dir.native());
    // A missing parent: make it, then try again once.
    auto parent = dir.parent_path();
    // Ends the recursion: the parent of "/" is "/" itself, and that of a bare "a" is empty.
    if (parent == dir || parent.empty()) return AppError::io_at(err, "mkdir", dir.native());
    if (auto made = create_dir_all(parent); !made) return made;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    err = errno;
    // Something else may have created the directory meanwhile. A trailing slash also leads here:
    // the parent of "x/y/" is "x/y", which the recursion has just made.
    if (err == EEXIST && names_a_directory(dir)) return {};
    return AppError::io_at(err, "mkdir", dir.native());
}

}  // namespace paths
