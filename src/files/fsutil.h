// Small POSIX file helpers shared by the journal recovery and the history:
// an owned descriptor, a flush to the device and a rename that never replaces,
// and the one way a file the user named is opened and read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.h"

namespace files::fsutil {

// Owns one file descriptor; closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports what close(2) said (a late write error shows here).
    std::error_code close();
    void reset();

  private:
    int fd_ = -1;
};

// Opens a folder for fsync; O_DIRECTORY so a file put in its place is refused.
std::error_code open_dir(const std::filesystem::path& dir, Fd& out);

// fsync(2), retried on EINTR.
std::error_code sync_fd(int fd);

// Moves `from` to `to` only when nothing exists at `to` (EEXIST otherwise).
// Where the file system lacks RENAME_NOREPLACE, a hard link plus unlink gives
// the same guarantee.
std::error_code rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether anything is at the path: the link itself, or what a link leads to.
bool exists_no_follow(const std::filesystem::path& path);
bool exists_following(const std::filesystem::path& path);

inline std::error_code last_error() {
    return {errno, std::system_category()};
}

// A file the user named, opened without ever waiting: O_NONBLOCK, O_NOCTTY
// and O_CLOEXEC are added to `flags`, links are followed (O_NOFOLLOW in
// `flags` refuses them), and anything but a regular file (a folder, a FIFO,
// a device) is refused with an I/O error naming the path. A FIFO would hold
// the thread until someone opened its other end; a device would never end.
struct Opened {
    Fd fd;
    struct stat st {};
};
Result<Opened> open_regular(const std::filesystem::path& path, int flags);

// The I/O error for something that is not a regular file.
AppError not_regular(const std::filesystem::path& path);

// Reads an opened regular file to its end: exactly the size `fstat` gave. A
// file that grows meanwhile is an I/O error, so a read always ends.
Result<std::vector<std::uint8_t>> read_opened(Opened& file, const std::filesystem::path& path);
Result<std::vector<std::uint8_t>> read_regular(const std::filesystem::path& path);

}  // namespace files::fsutil
