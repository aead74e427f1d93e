// One profile, one keeper. Start-up recovery and the stale sweep remove work
// files that a running save still needs; only the process that holds this
// lock on the data folder runs them. The lock is an flock on a file in the
// data folder, held while the object lives; the kernel drops it when a
// holder dies, so a crashed process never keeps the next start from it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace app {

class ProfileLock {
  public:
    static constexpr const char* kFileName = "profile.lock";

    // Takes the lock on `<data_root>/profile.lock` without waiting. Nothing
    // when another process holds it or the file cannot be opened; `why`
    // then says which, for the one log line.
    static std::unique_ptr<ProfileLock> try_take(const std::filesystem::path& data_root, std::string& why);

    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

  private:
    explicit ProfileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace app
