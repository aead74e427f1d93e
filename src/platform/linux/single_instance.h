// The single-instance guard: one running instance per user; a later launch
// hands its command line to it and ends.
//
// Both meet in a folder only the user can enter: $XDG_RUNTIME_DIR/
// com.sorrelwick.desktop/ when XDG_RUNTIME_DIR is absolute, else `instance/`
// in our state folder ($XDG_STATE_HOME or ~/.local/state, then
// com.sorrelwick.desktop): never a fixed name in /tmp, which another user
// could create first. The folder is used only when lstat shows a real folder
// of ours with mode 0700. In it, `instance.lock` (flock, held for the
// instance's life) tells who the instance is, and `instance.sock`, a
// file-system socket (never the abstract namespace, which any user could
// reach or squat), carries the hand-over: JSON messages
// {"argv":[…],"cwd":"…"} of at most 1 MiB each, each answered with one byte.
// A command line too long for one message goes in several, each with the
// program path and the working folder and the next arguments in order.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/fsutil.h"

namespace platform::single_instance {

// A launch's command line (program path first) and working folder.
struct Launch {
    std::vector<std::string> argv;
    std::string cwd;
    friend bool operator==(const Launch&, const Launch&) = default;
};

struct Limits {
    std::size_t max_message = 1024 * 1024;
    // A later launch waits this long for the instance to bind its socket...
    std::chrono::milliseconds connect_wait{2000};
    // ... and this long for the acknowledgement.
    std::chrono::milliseconds ack_wait{5000};
    // The listener gives a connection this long to send its message.
    std::chrono::milliseconds read_wait{5000};
};

// This process's launch, arguments decoded lossily (bad UTF-8 as U+FFFD).
Launch this_launch(int argc, char** argv);

std::string encode(const Launch& launch);
// The messages a launch is handed over in: one when it fits `max_message`,
// else several, each holding argv[0] and as many of the next arguments as
// fit. Nothing when one argument alone is too large for a message.
std::optional<std::vector<std::string>> encode_parts(const Launch& launch, std::size_t max_message);
// Strict: an object with exactly `argv` (texts) and `cwd` (a text).
std::optional<Launch> decode(std::string_view message);

// Nothing when there is neither an absolute runtime folder nor a state
// folder to put the guard in (no absolute XDG_STATE_HOME and no HOME).
std::optional<std::filesystem::path> guard_dir(const char* runtime_dir, const char* state_home,
                                               const char* home);

// Serves later launches on a thread of its own: checks each peer's uid, reads
// its message within the time and size limits, drops a bad one, acknowledges
// a good one, then calls `on_launch` (on the listener's thread).
class Listener {
  public:
    using OnLaunch = std::function<void(Launch)>;
    // `socket` is bound and listening.
    Listener(files::fsutil::Fd socket, uid_t uid, Limits limits, OnLaunch on_launch);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

  private:
    void serve();

    files::fsutil::Fd socket_;
    files::fsutil::Fd wake_;
    uid_t uid_;
    Limits limits_;
    OnLaunch on_launch_;
    std::thread thread_;
};

class Guard {
  public:
    enum class Role {
        Instance,    // holds the lock; `listen` serves later launches
        HandedOver,  // the running instance took this launch: end now
        Unguarded,   // no guard (see `warnings`); run as an instance anyway
    };

    // The client half, the first thing a start does: take the lock, or hand
    // `launch` to the instance that holds it.
    static Guard acquire(const Launch& launch, Limits limits = {});

    Role role() const { return role_; }
    // What went wrong, for the log once it is open.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Instance only: starts the listener thread.
    void listen(Listener::OnLaunch on_launch);
    // Stops listening and removes the socket; the lock goes with the process.
    void stop();

    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard();

  private:
    Guard() = default;

    Role role_ = Role::Unguarded;
    std::vector<std::string> warnings_;
    Limits limits_;
    std::filesystem::path socket_path_;
    files::fsutil::Fd lock_;
    files::fsutil::Fd socket_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace platform::single_instance
