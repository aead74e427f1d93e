/*
 * Wraps POSIX calls so that failures come back as values and descriptors have one owner. Reading
 * runs in two steps: open_regular opens the path and records its fstat data in an Opened, and
 * read_opened uses that recorded size as the limit for what it reads.
 */
#include "files/fsutil.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/utf8.h"

namespace files::fsutil {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::error_code Fd::close() {
    if (fd_ < 0) return {};
    // release() empties the object before close runs, so the destructor does not close the number
    // again, even after an error. By then another thread may have been given the same number.
    int rc = ::close(release());
    return rc == 0 ? std::error_code{} : last_error();
}

std::error_code open_dir(const std::filesystem::path& dir, Fd& out) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    out = Fd(fd);
    return {};
}

std::error_code sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return last_error();
    }
    return {};
}

std::error_code rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two codes mean the flag or the call is not supported. The fallback keeps the promise
    // because link fails with EEXIST when `to` is taken; for a moment both names exist.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool exists_following(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

AppError not_regular(const std::filesystem::path& path) {
    return AppError::io_other("open " + base::to_valid_utf8(path.native()) + ": not a regular file");
}

Result<Opened> open_regular(const std::filesystem::path& path, int flags) {
    Opened out;
    out.fd = Fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // errno is still that of open: `out.fd` was empty, so the move assignment had nothing to
    // close.
    if (!out.fd) return AppError::io_at(errno, "open", path.native());
    // Asks the descriptor, not the path, so the file that is checked is the one read later, even
    // if the path is replaced meanwhile.
    if (::fstat(out.fd.get(), &out.st) != 0) return AppError::io_at(errno, "stat", path.native());
    if (!S_ISREG(out.st.st_mode)) return not_regular(path);
    return out;
}

Result<std::vector<std::uint8_t>> read_opened(Opened& file, const std::filesystem::path& path) {
    const auto size = static_cast<std::uint64_t>(file.st.st_size);
    // Keeps the size within size_t and leaves room for the extra byte below.
    if (size > std::numeric_limits<std::size_t>::max() / 2)
        return AppError::io_at(EFBIG, "read", path.native());
    // One byte of room past the size tells a file that grew from one that
    // ended where it should.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io_at(errno, "read", path.native());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // For a size of 10 the buffer has 11 bytes: 10 read and then end of file is fine, 11 read
    // means the file grew.
    if (got > size)
        return AppError::io_other("read " + base::to_valid_utf8(path.native()) +
                                  ": the file grew while it was read");
    // Drops the probe byte, and the unused rest if the file ended early.
    bytes.resize(got);
    return bytes;
}

Result<std::vector<std::uint8_t>> read_regular(const std::filesystem::path& path) {
    auto opened = open_regular(path, O_RDONLY);
    if (!opened) return std::move(opened).error();
    return read_opened(*opened, path);
}

}  // namespace files::fsutil
