#include "app/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "log/log.h"

namespace app::sweep {
namespace {

constexpr std::string_view kLog = "sorrelwick::sweep";

class Dir {
  public:
    explicit Dir(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && !dir_) ::close(fd);
    }
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }
    int fd() const { return ::dirfd(dir_); }

  private:
    DIR* dir_;
};

bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The names of one folder, read whole before anything in it is removed:
// removing while reading may make readdir skip or repeat entries.
std::vector<std::string> list_names(DIR* dir) {
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        if (!is_dot(entry->d_name)) names.emplace_back(entry->d_name);
    }
    return names;
}

bool remove_tree(int parent_fd, const std::string& name) {
    int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    {
        Dir dir(fd);
        if (!dir.get()) return false;
        for (const auto& child : list_names(dir.get())) {
            struct stat st {};
            if (::fstatat(dir.fd(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // A failure here leaves the folder non-empty, and the final
            // rmdir below reports it.
            if (S_ISDIR(st.st_mode))
                remove_tree(dir.fd(), child);
            else
                ::unlinkat(dir.fd(), child.c_str(), 0);
        }
    }
    return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Wide enough for any time a file system can hold, far past 2262.
__int128 to_ns(const std::timespec& t) {
    return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Opens a folder the sweep walks. A link in its place would lead the sweep
// into a folder that is not ours: it is refused, with a warning.
int open_walked(int parent_fd, const std::filesystem::path& folder, bool warn_on_link) {
    int fd = ::openat(parent_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && warn_on_link && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat st {};
        if (::fstatat(parent_fd, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            logging::warn(kLog,
                          "Skipped " + base::to_valid_utf8(folder.native()) + ": it is a symbolic link");
    }
    return fd;
}

std::uint64_t sweep_open(Dir& dir, const NamePredicate& pred, const SweepOptions& options) {
    if (!dir.get()) return 0;
    std::timespec now{};
    if (options.now)
        now = *options.now;
    else
        ::clock_gettime(CLOCK_REALTIME, &now);
    const __int128 now_ns = to_ns(now);
    const uid_t me = ::geteuid();
    const Remover& remove = options.remove ? options.remove : Remover(remove_entry);

    std::uint64_t removed = 0;
    for (const auto& name : list_names(dir.get())) {
        if (!pred(base::to_valid_utf8(name))) continue;
        struct stat st {};
        if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (options.owned_only && st.st_uid != me) continue;
        const __int128 modified_ns = to_ns(st.st_mtim);
        if (modified_ns > now_ns) continue;
        if (now_ns - modified_ns <= kStaleAfterNs) continue;
        if (remove(dir.fd(), name, S_ISDIR(st.st_mode))) ++removed;
    }
    return removed;
}

}  // namespace

bool remove_entry(int dir_fd, const std::string& name, bool is_dir) {
    if (is_dir) return remove_tree(dir_fd, name);
    return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
}

std::uint64_t sweep_stale(const std::filesystem::path& folder, const NamePredicate& pred,
                          const SweepOptions& options) {
    Dir dir(open_walked(AT_FDCWD, folder, true));
    return sweep_open(dir, pred, options);
}

std::uint64_t sweep_history_parts(const std::filesystem::path& history_dir, const SweepOptions& options) {
    Dir history(open_walked(AT_FDCWD, history_dir, true));
    if (!history.get()) return 0;
    std::uint64_t removed = 0;
    for (const auto& key : list_names(history.get())) {
        // A link among the key folders is not followed, and not worth a warning.
        Dir folder(open_walked(history.fd(), key, false));
        removed += sweep_open(folder, is_history_part_name, options);
    }
    return removed;
}

bool is_history_part_name(std::string_view name) {
    return name.starts_with("tmp-") && name.ends_with(".part") && name.size() > 9;
}

bool owns_temp_name(std::string_view name) {
    return name.starts_with(kXdwPrefix) || name.starts_with(kQpdfPrefix);
}

std::filesystem::path temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] != '\0') return tmp;
    return "/tmp";
}

}  // namespace app::sweep
