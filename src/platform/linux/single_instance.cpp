/*
 * Keeps one instance per user folder: the process that gets the file lock listens on a Unix
 * socket, and a later launch sends its arguments and working folder there instead.
 * Guard::acquire() settles the role, and Guard::listen() then moves the bound socket into a
 * Listener, whose thread hands each decoded launch to the callback. A message is one JSON object,
 * ended by the sender's half-close and answered with a single byte. Failures in acquire() switch
 * the guard off with a warning instead of stopping the program.
 */
#include "platform/linux/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/json_strict.h"
#include "base/utf8.h"

namespace platform::single_instance {
namespace {

using Clock = std::chrono::steady_clock;
using files::fsutil::Fd;

// Connections read at once; more wait in the socket's backlog.
constexpr std::size_t kMaxPending = 16;
// Sent once a message has decoded. Any other byte, or a close without one, counts as a refusal.
constexpr char kAck = '\x06';

std::string describe(int errnum) {
    return std::strerror(errnum);
}

// Rounds up, so that poll does not wake just short of the deadline and spin: 0.4 ms left gives 1.
// A deadline already past gives 0, which makes poll return at once.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Nothing when the folder may be used; else why not.
std::optional<std::string> prepare_dir(const std::filesystem::path& dir, uid_t uid) {
    // An existing folder is no error, but it proves nothing about owner or mode, so the checks
    // below run in both cases.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        (void)::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return "cannot create " + dir.string() + ": " + describe(errno);
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused as not a
    // folder.
    if (::lstat(dir.c_str(), &st) != 0) return "cannot inspect " + dir.string() + ": " + describe(errno);
    if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
    if (st.st_uid != uid) return dir.string() + " belongs to uid " + std::to_string(st.st_uid);
    // The set-id and sticky bits are compared too: 0755 and 01700 both fail.
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return dir.string() + " has mode " + mode + ", not 0700";
    }
    return std::nullopt;
}

// The path must leave room for its final NUL: sun_path holds 108 bytes on Linux, so 107 characters
// is the longest that fits.
bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // A file-system name always: a leading NUL would mean the abstract namespace.
    if (text.empty() || text[0] != '/' || text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The kernel records these credentials when the connection is made, so they do not depend on
// anything the peer sends. A failed query gives nothing, which equals no uid in serve().
std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

// Nothing on success; else why the hand-over of one message failed.
std::optional<std::string> hand_over_one(const sockaddr_un& addr, const std::string& message,
                                         const Limits& limits) {
    // The instance may hold the lock but not have bound its socket yet.
    const auto connect_deadline = Clock::now() + limits.connect_wait;
    Fd fd;
    while (true) {
        // A new socket for each attempt, since the state of one whose connect failed is not
        // specified.
        fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return "socket: " + describe(errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        const int err = errno;
        // ENOENT means that there is no socket file yet, ECONNREFUSED that nobody listens on it.
        // Both can pass while the other instance starts; errors outside this list are reported at
        // once.
        const bool not_yet = err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
        if (!not_yet || Clock::now() >= connect_deadline) return "connect: " + describe(err);
        ::usleep(20'000);
    }

    // One deadline covers both sending the message and waiting for the answer.
    const auto ack_deadline = Clock::now() + limits.ack_wait;
    std::string_view rest = message;
    while (!rest.empty()) {
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = ::poll(&p, 1, remaining_ms(ack_deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready == 0 ? "timed out sending the command line" : "poll: " + describe(errno);
        // With MSG_NOSIGNAL, an instance that closes early causes an error return here and not a
        // SIGPIPE that would end this process. The call may take only part of the data; the rest
        // goes in the next round.
        ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return "send: " + describe(errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The end of the message is the end of what we send.
    (void)::shutdown(fd.get(), SHUT_WR);
    while (true) {
        pollfd p{fd.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, remaining_ms(ack_deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return "no acknowledgement in time";
        if (ready < 0) return "poll: " + describe(errno);
        char ack = 0;
        ssize_t n = ::recv(fd.get(), &ack, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 1 && ack == kAck) return std::nullopt;
        // A result of 0 means the instance closed without answering, as serve() does with a
        // message that is too long or does not decode.
        return n < 0 ? "recv: " + describe(errno) : "the instance did not take the command line";
    }
}

// Nothing on success; else why the hand-over failed.
std::optional<std::string> hand_over(const std::filesystem::path& socket_path, const Launch& launch,
                                     const Limits& limits) {
    auto messages = encode_parts(launch, limits.max_message);
    if (!messages) return "an argument is larger than the message limit";
    sockaddr_un addr;
    if (!make_address(socket_path, addr)) return "the socket path is too long";
    // Each part gets a connection of its own, in order. The first failure stops the rest, but
    // parts already acknowledged are not taken back.
    for (const auto& message : *messages) {
        if (auto why = hand_over_one(addr, message, limits)) return why;
    }
    return std::nullopt;
}

}  // namespace

// Arguments and paths can hold any bytes on Linux while JSON needs UTF-8, hence the conversion.
// The folder stays empty when it cannot be read, for instance because it was deleted.
Launch this_launch(int argc, char** argv) {
    Launch launch;
    for (int i = 0; i < argc; ++i)
        if (argv[i]) launch.argv.push_back(base::to_valid_utf8(argv[i]));
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) launch.cwd = base::to_valid_utf8(cwd.native());
    return launch;
}

std::string encode(const Launch& launch) {
    nlohmann::ordered_json message;
    message["argv"] = launch.argv;
    message["cwd"] = launch.cwd;
    // The replace handler keeps dump() from throwing on text that is not valid UTF-8.
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> encode_parts(const Launch& launch, std::size_t max_message) {
    std::string whole = encode(launch);
    if (whole.size() <= max_message) return std::vector<std::string>{std::move(whole)};
    if (launch.argv.empty()) return std::nullopt;
    std::vector<std::string> out;
    // Every part repeats argv[0] and the folder, so it decodes as a launch of its own. Parts are
    // filled greedily: if A and B fit together but C does not, the result is [argv0, A, B] and
    // [argv0, C].
    Launch part{{launch.argv[0]}, launch.cwd};
    for (std::size_t i = 1; i < launch.argv.size(); ++i) {
        part.argv.push_back(launch.argv[i]);
        if (encode(part).size() <= max_message) continue;
        part.argv.pop_back();
        if (part.argv.size() == 1) return std::nullopt;  // this argument never fits
        out.push_back(encode(part));
        part.argv.resize(1);
        // Steps back so that the argument that did not fit is tried again in the emptied part. If
        // it overflows there too, the size test above ends the split, so the loop cannot repeat
        // forever.
        --i;
    }
    if (part.argv.size() > 1) out.push_back(encode(part));
    return out;
}

std::optional<Launch> decode(std::string_view message) {
    auto parsed = base::json::parse_strict(message);
    // Exactly two members, and both are read by name below, so a message with an extra or a
    // missing member is refused.
    if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
    auto argv = base::json::text_list(*parsed, "argv");
    auto cwd = base::json::text(*parsed, "cwd");
    if (!argv || !cwd) return std::nullopt;
    return Launch{std::move(*argv), std::move(*cwd)};
}

// Launches meet only if they arrive at the same folder. A runtime folder of /run/user/1000 gives
// /run/user/1000/com.sorrelwick.desktop; with only a home of /home/u it is
// /home/u/.local/state/com.sorrelwick.desktop/instance. Empty and relative values count as unset.
std::optional<std::filesystem::path> guard_dir(const char* runtime_dir, const char* state_home,
                                               const char* home) {
    if (runtime_dir && runtime_dir[0] == '/')
        return std::filesystem::path(runtime_dir) / "com.sorrelwick.desktop";
    std::filesystem::path state;
    if (state_home && state_home[0] == '/')
        state = state_home;
    else if (home && home[0] == '/')
        state = std::filesystem::path(home) / ".local" / "state";
    else
        return std::nullopt;
    return state / "com.sorrelwick.desktop" / "instance";
}

Listener::Listener(Fd socket, uid_t uid, Limits limits, OnLaunch on_launch)
    : socket_(std::move(socket)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      uid_(uid),
      limits_(limits),
      on_launch_(std::move(on_launch)) {
    // Started in the body and not in the initialiser list, so the socket, limits and callback are
    // ready before serve() reads them.
    thread_ = std::thread([this] { serve(); });
}

Listener::~Listener() {
    const std::uint64_t one = 1;
    // Makes the wake descriptor readable, on which serve() returns. The join then waits for a
    // callback in progress, so the callback must not destroy the Listener itself.
    if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void Listener::serve() {
    struct Connection {
        Fd fd;
        std::string data;
        Clock::time_point deadline;
        bool done = false;
    };
    std::vector<Connection> open;
    // The accept loop below runs until nothing is waiting, and on a blocking socket that last call
    // would hang the thread.
    const int flags = ::fcntl(socket_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK) != 0 || !wake_) return;

    while (true) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.get(), POLLIN, 0});
        // At the limit the socket is polled for no events; otherwise a waiting connection would
        // make poll return at once in every round.
        const bool accepting = open.size() < kMaxPending;
        fds.push_back({socket_.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
        int timeout = -1;
        for (const auto& c : open) {
            fds.push_back({c.fd.get(), POLLIN, 0});
            const int left = remaining_ms(c.deadline);
            // The nearest deadline wins: 500 and 200 ms left give 200. With no connection open it
            // stays -1, and poll waits without limit.
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;

        for (std::size_t i = 0; i < open.size(); ++i) {
            Connection& c = open[i];
            // The wake descriptor and the socket come first in fds, so open[i] belongs to fds[i +
            // 2]. That holds because open changes only after this loop.
            if (fds[i + 2].revents) {
                char buffer[65536];
                while (true) {
                    // One byte more than the limit may be read, so that an overlong message shows
                    // itself: with a limit of 10 and 10 bytes held, room is 1. It must not reach
                    // 0, since recv would then return 0 and look like the end of the message.
                    const std::size_t room = limits_.max_message + 1 - c.data.size();
                    ssize_t n = ::recv(c.fd.get(), buffer, std::min(sizeof buffer, room), MSG_DONTWAIT);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) {
                        if (errno != EAGAIN) c.done = true;
                        break;
                    }
                    if (n == 0) {
                        // The whole message: answer, then act on it.
                        c.done = true;
                        auto launch = decode(c.data);
                        // No answer is sent here; closing the connection tells the sender.
                        if (!launch) break;
                        (void)::send(c.fd.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        c.fd.reset();
                        // Runs on the listener's thread, and no other connection is read until it
                        // returns. Work on the windows has to be passed to the main thread.
                        if (on_launch_) on_launch_(std::move(*launch));
                        break;
                    }
                    c.data.append(buffer, static_cast<std::size_t>(n));
                    if (c.data.size() > limits_.max_message) {
                        c.done = true;
                        break;
                    }
                }
            }
            // The deadline is set at accept and not extended by arriving data, so a slow sender
            // cannot keep its place beyond read_wait.
            if (!c.done && Clock::now() >= c.deadline) c.done = true;
        }
        std::erase_if(open, [](const Connection& c) { return c.done; });

        if (accepting && (fds[1].revents & POLLIN)) {
            while (open.size() < kMaxPending) {
                Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!peer) break;
                // Only this user's own processes may hand over a launch.
                if (peer_uid(peer.get()) != uid_) continue;
                open.push_back({std::move(peer), {}, Clock::now() + limits_.read_wait});
            }
        }
    }
}

Guard Guard::acquire(const Launch& launch, Limits limits) {
    Guard guard;
    guard.limits_ = limits;
    const uid_t uid = ::getuid();
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const auto found = guard_dir(runtime_dir, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    // Returns the guard with the reason added. It is captured by reference and moved out, so the
    // caller must return the result straight away.
    auto off = [&guard](std::string why) {
        guard.warnings_.push_back("single-instance guard off: " + why);
        return std::move(guard);
    };
    if (!found) return off("neither XDG_RUNTIME_DIR nor a home folder is set");
    const std::filesystem::path& dir = *found;
    // The state folder's own parents are the user's; only the guard folder
    // itself must be a private one.
    if (!(runtime_dir && runtime_dir[0] == '/')) {
        // The error is not looked at: if the parent is missing, the mkdir in prepare_dir() fails
        // and reports it.
        std::error_code ec;
        std::filesystem::create_directories(dir.parent_path(), ec);
    }
    if (auto why = prepare_dir(dir, uid)) return off(*why);

    guard.socket_path_ = dir / "instance.sock";
    sockaddr_un addr;
    if (!make_address(guard.socket_path_, addr)) return off("the socket path is too long");
    const auto lock_path = dir / "instance.lock";
    // Close-on-exec keeps programs started from here from inheriting the lock and holding it after
    // this process has ended.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return off("cannot open " + lock_path.string() + ": " + describe(errno));

    // The kernel drops this lock when its holder dies, so a crash leaves the file behind but not
    // the lock.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return off("cannot lock " + lock_path.string() + ": " + describe(errno));
        if (auto why = hand_over(guard.socket_path_, launch, limits))
            return off("the running instance did not take this launch: " + *why);
        guard.role_ = Role::HandedOver;
        return guard;
    }

    // The lock holder owns the socket's name: a file left by an instance
    // that died is removed.
    if (::unlink(guard.socket_path_.c_str()) != 0 && errno != ENOENT)
        return off("cannot remove " + guard.socket_path_.string() + ": " + describe(errno));
    // The name is bound only under the lock, so a launch that lost the race may find no socket
    // yet; hand_over_one() retries for that reason.
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return off("socket: " + describe(errno));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(socket.get(), 64) != 0)
        return off("cannot listen on " + guard.socket_path_.string() + ": " + describe(errno));
    guard.lock_ = std::move(lock);
    guard.socket_ = std::move(socket);
    guard.role_ = Role::Instance;
    return guard;
}

// Does nothing without the instance role, when already listening, or after stop().
void Guard::listen(Listener::OnLaunch on_launch) {
    if (role_ != Role::Instance || !socket_ || listener_) return;
    listener_ = std::make_unique<Listener>(std::move(socket_), ::getuid(), limits_, std::move(on_launch));
}

void Guard::stop() {
    // Ends the thread first, so no launch is delivered once stop() has returned.
    listener_.reset();
    socket_.reset();
    // The name is removed while the lock is still held. In the other order a new instance could
    // bind its socket in between, and this unlink would remove that one. Guards without the lock
    // leave the name alone.
    if (lock_) {
        (void)::unlink(socket_path_.c_str());
        // The lock file itself stays on disk: if it were removed, two processes could each lock a
        // different file under the same name.
        lock_.reset();
    }
}

Guard::~Guard() {
    stop();
}

}  // namespace platform::single_instance
