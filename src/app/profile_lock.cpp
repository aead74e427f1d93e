/*
 * Ties an flock to an object's lifetime: a failed attempt yields null and a reason, a successful
 * one an owner whose destructor closes the descriptor.
 */
#include "app/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace app {

std::unique_ptr<ProfileLock> ProfileLock::try_take(const std::filesystem::path& data_root, std::string& why) {
    const std::filesystem::path path = data_root / kFileName;
    const std::string shown = base::to_valid_utf8(path.native());
    // O_NOFOLLOW refuses a symlink in the file's place; O_CLOEXEC keeps executed programs from
    // inheriting the descriptor, which would prolong the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot open " + shown + ": " + std::strerror(errno);
        return nullptr;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Built before the close, which may change errno.
        why = errno == EWOULDBLOCK ? "another process holds " + shown
                                   : "cannot lock " + shown + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ProfileLock>(new ProfileLock(fd));
}

ProfileLock::~ProfileLock() {
    ::close(fd_);
}

}  // namespace app
