#include "app/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/local_path.h"
#include "base/utf8.h"
#include "files/fsutil.h"
#include "files/jobs.h"

namespace app::user_files {
namespace {

bool is_ascii_ci(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

bool has_extension(std::string_view path, std::string_view lower) {
    auto ext = base::path_extension(path);
    return ext && is_ascii_ci(*ext, lower);
}

AppError keyed(const char* text, const char* key) {
    return AppError::general(text).with_message(key);
}

// The file a write replaces: the path itself, or where its links lead. A
// link that leads nowhere, a folder, a FIFO or a device is refused.
struct Target {
    std::string path;
    std::optional<mode_t> mode;  // absent: a new file
};

Result<Target> write_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Target{path, std::nullopt};
        return AppError::io_at(errno, "stat", path);
    }
    std::string resolved = path;
    if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return AppError::io_at(errno, "resolve", path);
        resolved = real;
        ::free(real);
        if (::stat(resolved.c_str(), &st) != 0) return AppError::io_at(errno, "stat", resolved);
    }
    if (!S_ISREG(st.st_mode)) return files::fsutil::not_regular(path);
    return Target{std::move(resolved), st.st_mode & 07777};
}

std::error_code write_all(int fd, std::string_view part) {
    while (!part.empty()) {
        ssize_t n = ::write(fd, part.data(), part.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return files::fsutil::last_error();
        part.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Every write, the flush and the close are checked: a full disk often shows
// only at the end. Until the rename the old file is untouched.
Result<void> write_file(const std::string& path, std::string_view head, std::string_view body) {
    auto target = write_target(path);
    if (!target) return std::move(target).error();
    const std::filesystem::path final_path(target->path);
    const std::filesystem::path folder = final_path.parent_path();
    // A short name of its own: one built from the target's could pass the
    // folder's name length limit that the target itself keeps to.
    const std::string temp = (folder / (".sw-" + files::jobs::new_id().substr(0, 8) + ".tmp")).string();
    files::fsutil::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                target->mode ? 0600 : 0666));
    if (!fd) return AppError::io_at(errno, "create", temp);
    auto fail = [&temp](AppError error) -> Result<void> {
        ::unlink(temp.c_str());
        return error;
    };
    for (std::string_view part : {head, body}) {
        if (auto ec = write_all(fd.get(), part)) return fail(AppError::io_at(ec, "write", temp));
    }
    if (target->mode && ::fchmod(fd.get(), *target->mode) != 0)
        return fail(AppError::io_at(errno, "chmod", temp));
    if (auto ec = files::fsutil::sync_fd(fd.get())) return fail(AppError::io_at(ec, "fsync", temp));
    if (auto ec = fd.close()) return fail(AppError::io_at(ec, "close", temp));
    if (::rename(temp.c_str(), target->path.c_str()) != 0)
        return fail(AppError::io_at(errno, "rename", target->path));
    // The new name lives in the folder: flushed, a power cut cannot bring the
    // old file back after the write was reported done.
    files::fsutil::Fd dir;
    if (auto ec = files::fsutil::open_dir(folder.empty() ? "." : folder, dir))
        return AppError::io_at(ec, "open", folder.string());
    if (auto ec = files::fsutil::sync_fd(dir.get())) return AppError::io_at(ec, "fsync", folder.string());
    return {};
}

}  // namespace

Result<std::string> require_settings_path(std::string_view path) {
    auto checked = base::check_local_path(path);
    if (!checked) return checked;
    if (!has_extension(path, "json"))
        return keyed("設定ファイル（.json）を指定してください", "native.settings.jsonRequired");
    return checked;
}

Result<std::string> read_settings_file(std::string_view path) {
    auto checked = require_settings_path(path);
    if (!checked) return checked;
    auto opened = files::fsutil::open_regular(*checked, O_RDONLY);
    if (!opened) return std::move(opened).error();
    if (static_cast<std::uint64_t>(opened->st.st_size) > kMaxSettingsBytes)
        return keyed("設定ファイルが大きすぎます", "native.settings.tooLarge");
    auto read = files::fsutil::read_opened(*opened, *checked);
    if (!read) return std::move(read).error();
    std::string bytes(read->begin(), read->end());
    if (base::check_utf8(bytes))
        return keyed("設定ファイルの形式が違います", "native.settings.invalidFormat");
    return bytes;
}

Result<void> write_settings_file(std::string_view path, std::string_view contents) {
    auto checked = require_settings_path(path);
    if (!checked) return std::move(checked).error();
    return write_file(*checked, {}, contents);
}

Result<void> write_report_file(std::string_view path, std::string_view contents) {
    auto checked = base::check_local_path(path);
    if (!checked) return std::move(checked).error();
    if (!has_extension(path, "txt"))
        return keyed("テキストファイル（.txt）を指定してください", "native.report.textRequired");
    return write_file(*checked, "\xEF\xBB\xBF", contents);
}

}  // namespace app::user_files
