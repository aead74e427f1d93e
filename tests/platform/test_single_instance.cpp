/*
 * Checks that a later start hands its launch to the running instance, and that bad folders,
 * messages and peers are refused. A launch is encoded as JSON and sent over a Unix socket in the
 * guard folder; the listener decodes it, passes it to a callback and answers with one byte, 0x06.
 * Some tests run this path end to end through Guard::acquire, others put a listener on a plain
 * socket and play the client by hand. The environment must be set up before acquire, and an
 * instance answers only after listen().
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/linux/single_instance.h"
#include "support/temp_dir.h"

namespace si = platform::single_instance;
using namespace std::chrono_literals;
using files::fsutil::Fd;
using si::Guard;
using si::Launch;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Launches as a listener saw them.
struct Inbox {
    // Guards launches: the listener delivers while the test's own thread is blocked waiting for an
    // answer.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Launch> launches;

    si::Listener::OnLaunch callback() {
        return [this](Launch launch) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(launch));
            cv.notify_all();
        };
    }
    // The predicate is checked before sleeping, so launches that came earlier count. It asks for
    // at least the given number, so an exact count needs size() too.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return launches.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return launches.size();
    }
};

// A runtime folder of the test's own (0700, like the real one).
struct Runtime {
    // Must stay declared before env: members are built in declaration order, and env takes its
    // value from this folder.
    TempDir dir;
    ScopedEnv env{"XDG_RUNTIME_DIR", dir.path().string()};
    std::filesystem::path guard() const { return dir / "com.sorrelwick.desktop"; }
};

sockaddr_un address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left alone, so the path stays terminated.
    // On Linux sun_path has 108 bytes, so a path may have at most 107.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

Fd listening_socket(const std::filesystem::path& path) {
    // bind() creates the socket file, and from listen() on clients can connect even before
    // anything accepts them. The checks are EXPECT because ASSERT works only in functions
    // returning void.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto addr = address(path);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    return fd;
}

Fd connect_to(const std::filesystem::path& path) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto addr = address(path);
    // An empty Fd stands for failure, which callers test before use.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd();
    return fd;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the listener gave up on us
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What the listener answers: the acknowledgement byte, or nothing (closed,
// or silence within `timeout`).
std::optional<char> answer(int fd, std::chrono::milliseconds timeout = 3000ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and an error -1. A peer that closes also wakes poll(), and recv() then
    // returns 0, so that case ends in nullopt as well.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char c;
    return ::recv(fd, &c, 1, 0) == 1 ? std::optional<char>(c) : std::nullopt;
}

std::optional<char> hand_raw(const std::filesystem::path& path, std::string_view message) {
    Fd fd = connect_to(path);
    if (!fd) return std::nullopt;
    // Closing only the write side afterwards marks the end of the message and leaves the read side
    // open for the answer.
    send_all(fd.get(), message);
    ::shutdown(fd.get(), SHUT_WR);
    return answer(fd.get());
}

const Launch kLaunch{{"/usr/bin/sorrelwick-desktop", "c.pdf", "日本.pdf"}, "/home/t"};

}  // namespace

TEST(SingleInstance, MessagesRoundTripAndBadOnesAreRefused) {
    // Pins the exact text: argv before cwd, no spaces, and non-ASCII characters left unescaped.
    EXPECT_EQ(si::encode(kLaunch),
              R"({"argv":["/usr/bin/sorrelwick-desktop","c.pdf","日本.pdf"],"cwd":"/home/t"})");
    EXPECT_EQ(si::decode(si::encode(kLaunch)), kLaunch);
    // Both fields must be present with the right types, and a further or repeated key is refused.
    // The last entry holds the bytes C0 AF, an overlong form of "/" that is not valid UTF-8.
    for (const char* bad : {
             "",
             "[]",
             "not json",
             R"({"argv":[]})",
             R"({"cwd":"/"})",
             R"({"argv":["a",1],"cwd":"/"})",
             R"({"argv":"a","cwd":"/"})",
             R"({"argv":[],"cwd":null})",
             R"({"argv":[],"cwd":"/","x":1})",
             R"({"argv":[],"argv":[],"cwd":"/"})",
             "{\"argv\":[\"\xC0\xAF\"],\"cwd\":\"/\"}",
         }) {
        EXPECT_FALSE(si::decode(bad)) << bad;
    }
}

TEST(SingleInstance, ThisLaunchDecodesArgumentsLossily) {
    char prog[] = "/bin/app";
    // The byte FF cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, and without that
    // replacement decode() would refuse the message.
    char bad[] = "a\xFF.pdf";
    char* argv[] = {prog, bad, nullptr};
    auto launch = si::this_launch(2, argv);
    EXPECT_EQ(launch.argv, (std::vector<std::string>{"/bin/app", "a\xEF\xBF\xBD.pdf"}));
    EXPECT_EQ(launch.cwd, std::filesystem::current_path().string());
    EXPECT_TRUE(si::decode(si::encode(launch)));
}

TEST(SingleInstance, GuardFolderFromTheEnvironment) {
    using P = std::optional<std::filesystem::path>;
    // The arguments are the runtime, state and home folders, tried in that order. A relative path
    // such as "run/user" is passed over like a missing one.
    EXPECT_EQ(si::guard_dir("/run/user/1000", "/s", "/h"), P("/run/user/1000/com.sorrelwick.desktop"));
    // Without a runtime folder, never a name in /tmp another user could take.
    EXPECT_EQ(si::guard_dir("run/user", "/s", "/h"), P("/s/com.sorrelwick.desktop/instance"));
    // An empty string counts as unset. Without a usable state folder the path is built from home
    // and .local/state, and without home too there is no guard folder.
    EXPECT_EQ(si::guard_dir("", nullptr, "/h"), P("/h/.local/state/com.sorrelwick.desktop/instance"));
    EXPECT_EQ(si::guard_dir(nullptr, "rel", "/h"), P("/h/.local/state/com.sorrelwick.desktop/instance"));
    EXPECT_EQ(si::guard_dir(nullptr, nullptr, nullptr), std::nullopt);
}

// Without XDG_RUNTIME_DIR the guard lives in a private folder of the state
// folder, and a second launch is still handed over.
TEST(SingleInstance, WithoutARuntimeFolderTheStateFolderHoldsTheGuard) {
    TempDir state;
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv state_env("XDG_STATE_HOME", state.path().string());
    Guard first = Guard::acquire(kLaunch);
    ASSERT_EQ(first.role(), Guard::Role::Instance) << testing::PrintToString(first.warnings());
    const auto dir = state.path() / "com.sorrelwick.desktop" / "instance";
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    Inbox inbox;
    first.listen(inbox.callback());
    // acquire() delivers the launch before it returns, so the temporary guard may go at once.
    EXPECT_EQ(Guard::acquire(kLaunch).role(), Guard::Role::HandedOver);
    EXPECT_TRUE(inbox.wait_for(1));
}

// A command line larger than one message goes over in several, in order, each
// with the program and the working folder; an argument that alone exceeds a
// message cannot be handed over.
TEST(SingleInstance, ALongCommandLineIsHandedOverInParts) {
    Runtime rt;
    si::Limits small;
    // An empty frame with this program and folder takes 56 bytes, and a name such as
    // "/docs/file-10.pdf" adds 20 with its quotes and comma. Seven of them make 196 bytes, so the
    // 40 names need several messages.
    small.max_message = 200;
    Launch many{{"/usr/bin/sorrelwick-desktop"}, "/home/t"};
    for (int i = 0; i < 40; ++i) many.argv.push_back("/docs/file-" + std::to_string(i) + ".pdf");
    auto parts = si::encode_parts(many, small.max_message);
    ASSERT_TRUE(parts);
    EXPECT_GT(parts->size(), 1u);
    // Starts with the program once; the loop then skips the first argument of each part, which
    // repeats it.
    std::vector<std::string> joined{many.argv[0]};
    for (const auto& message : *parts) {
        EXPECT_LE(message.size(), small.max_message);
        auto launch = si::decode(message);
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->argv[0], many.argv[0]);
        EXPECT_EQ(launch->cwd, many.cwd);
        joined.insert(joined.end(), launch->argv.begin() + 1, launch->argv.end());
    }
    EXPECT_EQ(joined, many.argv);
    // An argument is not split, so one of 300 bytes makes the whole launch impossible to encode
    // under a limit of 200.
    EXPECT_EQ(si::encode_parts(Launch{{"/p", std::string(300, 'x')}, "/"}, small.max_message), std::nullopt);

    Guard first = Guard::acquire(kLaunch, small);
    ASSERT_EQ(first.role(), Guard::Role::Instance);
    Inbox inbox;
    first.listen(inbox.callback());
    EXPECT_EQ(Guard::acquire(many, small).role(), Guard::Role::HandedOver);
    // Each part arrives as a launch of its own, so the inbox must see as many launches as there
    // are parts.
    ASSERT_TRUE(inbox.wait_for(parts->size()));
    std::vector<std::string> received{many.argv[0]};
    for (const auto& launch : inbox.launches)
        received.insert(received.end(), launch.argv.begin() + 1, launch.argv.end());
    EXPECT_EQ(received, many.argv);
}

TEST(SingleInstance, FolderThatIsNotOursMeansNoGuard) {
    struct Case {
        const char* name;
        // Plain function pointers are enough, since the lambdas in the table capture nothing.
        void (*make)(const std::filesystem::path& guard, const std::filesystem::path& runtime);
        const char* warning;
    };
    const Case cases[] = {
        {"a file in its place", [](const auto& g, const auto&) { testing_support::write_file(g, "x"); },
         "is not a folder"},
        {"a link to a folder of mode 0700",
         [](const auto& g, const auto& r) {
             // The link's target is a folder with the right mode, so the link itself is the one
             // reason left for refusing it.
             std::filesystem::create_directory(r / "real");
             std::filesystem::permissions(r / "real", std::filesystem::perms::owner_all);
             std::filesystem::create_directory_symlink(r / "real", g);
         },
         "is not a folder"},
        {"mode 0755",
         [](const auto& g, const auto&) {
             std::filesystem::create_directory(g);
             // Set explicitly, because the mode create_directory gives depends on the process's
             // umask.
             std::filesystem::permissions(g, static_cast<std::filesystem::perms>(0755));
         },
         "has mode 0755, not 0700"},
        {"no runtime folder", [](const auto&, const auto& r) { std::filesystem::remove_all(r); },
         "cannot create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt;
        // The folder is spoiled after the environment points to it and before acquire() looks at
        // it.
        c.make(rt.guard(), rt.dir.path());
        Guard guard = Guard::acquire(kLaunch);
        // The start is not blocked: it goes on without a guard and with one warning that says why.
        EXPECT_EQ(guard.role(), Guard::Role::Unguarded);
        ASSERT_EQ(guard.warnings().size(), 1u);
        EXPECT_NE(guard.warnings()[0].find(c.warning), std::string::npos) << guard.warnings()[0];
        std::filesystem::create_directories(rt.dir.path());  // for the TempDir to remove
    }
}

TEST(SingleInstance, SecondLaunchIsHandedToTheInstance) {
    Runtime rt;
    // A common mask; the process's own comes back at the end, whatever fails.
    struct Mask {
        // Under this mask a folder made with mode 0777 would end up 0755, so finding 0700 below
        // shows that the mode was asked for.
        mode_t old = ::umask(022);
        ~Mask() { ::umask(old); }
    } mask;
    Guard first = Guard::acquire(kLaunch);
    ASSERT_EQ(first.role(), Guard::Role::Instance) << testing::PrintToString(first.warnings());
    struct stat st {};
    ASSERT_EQ(::lstat(rt.guard().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // lstat() does not follow links, so a link to a socket would not pass the check.
    ASSERT_EQ(::lstat((rt.guard() / "instance.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    Inbox inbox;
    first.listen(inbox.callback());
    // The relative path must arrive as typed, with the folder it is relative to, since the
    // instance may run in another one.
    const Launch second{{"/usr/bin/sorrelwick-desktop", "../rel/c.pdf"}, "/work"};
    Guard again = Guard::acquire(second);
    EXPECT_EQ(again.role(), Guard::Role::HandedOver);
    EXPECT_TRUE(again.warnings().empty());
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches[0], second);

    // Once the instance has stopped, the next start takes over.
    first.stop();
    // The first guard is still in scope, so it is stop() and not its destructor that gives up the
    // instance.
    Guard next = Guard::acquire(kLaunch);
    EXPECT_EQ(next.role(), Guard::Role::Instance);
}

TEST(SingleInstance, AStaleSocketIsTakenOver) {
    Runtime rt;
    // The folder needs mode 0700 here, or acquire() would refuse it before it came to the socket.
    std::filesystem::create_directory(rt.guard());
    std::filesystem::permissions(rt.guard(), std::filesystem::perms::owner_all);
    { Fd dead = listening_socket(rt.guard() / "instance.sock"); }  // its file stays behind
    // Closing a Unix socket does not remove its file, so the path exists with nobody listening
    // behind it.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(rt.guard() / "instance.sock")));

    Guard guard = Guard::acquire(kLaunch);
    ASSERT_EQ(guard.role(), Guard::Role::Instance) << testing::PrintToString(guard.warnings());
    Inbox inbox;
    guard.listen(inbox.callback());
    // An answer at the old path shows that a live socket has replaced the dead one.
    EXPECT_EQ(hand_raw(rt.guard() / "instance.sock", si::encode(kLaunch)), '\x06');
    EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, AnInstanceThatNeverAnswersLeavesTheLaunchUnguarded) {
    Runtime rt;
    // The short waits go to the late start alone, as it is the one that has to give up.
    si::Limits quick;
    quick.connect_wait = 300ms;
    quick.ack_wait = 300ms;
    Guard holder = Guard::acquire(kLaunch);
    ASSERT_EQ(holder.role(), Guard::Role::Instance);
    // Holding the lock without listening: nobody accepts the message.
    Guard late = Guard::acquire(kLaunch, quick);
    EXPECT_EQ(late.role(), Guard::Role::Unguarded);
    ASSERT_EQ(late.warnings().size(), 1u);
    EXPECT_NE(late.warnings()[0].find("did not take this launch"), std::string::npos) << late.warnings()[0];
}

TEST(SingleInstance, ListenerDropsBadOversizedAndSilentPeers) {
    TempDir dir;
    const auto path = dir / "s.sock";
    si::Limits limits;
    // The timing checks below hang on this value: a launch served in under 300 ms did not wait for
    // the silent peer, and a close after 350 ms or more comes from the time limit.
    limits.read_wait = 400ms;
    Inbox inbox;
    si::Listener listener(listening_socket(path), ::getuid(), limits, inbox.callback());

    EXPECT_EQ(hand_raw(path, "not json"), std::nullopt);
    EXPECT_EQ(hand_raw(path, R"({"argv":["p"],"cwd":"/","more":1})"), std::nullopt);

    // A message of exactly 1 MiB is taken; one byte more is not.
    const std::string head = R"({"argv":[")", tail = R"("],"cwd":"/"})";
    // The head has 10 bytes and the tail 13, so 1,048,553 letters fill the message to 1,048,576.
    const std::string at_limit =
        head + std::string(limits.max_message - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(at_limit.size(), limits.max_message);
    EXPECT_EQ(hand_raw(path, at_limit), '\x06');
    const std::string over =
        head + std::string(limits.max_message + 1 - head.size() - tail.size(), 'a') + tail;
    EXPECT_EQ(hand_raw(path, over), std::nullopt);
    ASSERT_TRUE(inbox.wait_for(1));

    // A peer that says nothing is cut off after the read time, and does not
    // hold up a launch that comes meanwhile.
    Fd silent = connect_to(path);
    ASSERT_TRUE(silent);
    // Taken after the silent peer has connected, so the listener's wait may have begun slightly
    // earlier; the lower bound of 350 ms leaves room for that.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hand_raw(path, si::encode(kLaunch)), '\x06');
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    pollfd p{silent.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    char c;
    EXPECT_EQ(::recv(silent.get(), &c, 1, 0), 0);  // closed, no acknowledgement
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    EXPECT_TRUE(inbox.wait_for(2));
    // The two are the message at the size limit and the launch sent beside the silent peer; the
    // refused ones left nothing.
    EXPECT_EQ(inbox.size(), 2u);
}

TEST(SingleInstance, ListenerRefusesAPeerOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a peer as nobody";
    TempDir dir;
    // Another user must reach the socket for the uid check to be what stops it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const auto path = dir / "s.sock";
    Inbox inbox;
    Fd socket = listening_socket(path);
    // Connecting needs write permission on the socket file, and bind() creates it with a mode cut
    // down by the umask.
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    si::Listener listener(std::move(socket), ::getuid(), {}, inbox.callback());

    const std::string message = si::encode(kLaunch);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must change first: once the user id is dropped, the process may no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        Fd fd = connect_to(path);
        if (!fd) ::_exit(2);
        send_all(fd.get(), message);
        ::shutdown(fd.get(), SHUT_WR);
        ::_exit(answer(fd.get()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged, 2: could not connect, 3: could not become nobody";
    // Waits a short while for nothing to arrive, since a late delivery would also be wrong.
    EXPECT_FALSE(inbox.wait_for(1, 300ms));

    // Our own uid still gets through.
    EXPECT_EQ(hand_raw(path, message), '\x06');
}

// The same rule for everyone, root or not: a listener that expects another
// uid than the peer's refuses it, and the one it expects still gets through.
TEST(SingleInstance, ListenerRefusesAPeerOfAnotherUidThanItsOwn) {
    const std::string message = si::encode(kLaunch);
    for (bool expects_us : {false, true}) {
        SCOPED_TRACE(expects_us ? "expects our uid" : "expects another uid");
        TempDir dir;
        const auto path = dir / "s.sock";
        Inbox inbox;
        // Our uid plus one stands for another user, so the refusal can be checked without root.
        si::Listener listener(listening_socket(path), expects_us ? ::getuid() : ::getuid() + 1, {},
                              inbox.callback());
        Fd fd = connect_to(path);
        ASSERT_TRUE(fd);
        send_all(fd.get(), message);
        ::shutdown(fd.get(), SHUT_WR);
        EXPECT_EQ(answer(fd.get()), expects_us ? std::optional<char>('\x06') : std::nullopt);
        // In the refusing case this uses up the full 300 ms and gives false; otherwise it returns
        // as soon as the launch is in.
        EXPECT_EQ(inbox.wait_for(1, 300ms), expects_us);
    }
}

TEST(SingleInstance, TwoStartsAtOnceGiveOneInstance) {
    Runtime rt;
    // A starting gate: nothing is written to it, and a read ends only when all copies of the write
    // end are closed. That is why each child closes its own copy first.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Exit 20 + launches received for the instance, 10 for a hand-over.
    auto start = [&]() -> pid_t {
        pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // both wait here, then race
        Guard guard = Guard::acquire(kLaunch);
        // _exit() skips destructors, so a child does not remove the temporary folder it shares
        // with its parent and sibling.
        if (guard.role() == Guard::Role::HandedOver) ::_exit(10);
        if (guard.role() != Guard::Role::Instance) ::_exit(1);
        Inbox inbox;
        guard.listen(inbox.callback());
        // The winner stays alive until the other start has handed over, or four seconds have
        // passed.
        inbox.wait_for(1, 4000ms);
        ::_exit(20 + static_cast<int>(inbox.size()));
    };
    pid_t a = start(), b = start();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ::close(go[0]);
    ::close(go[1]);  // EOF releases both at once
    std::vector<int> codes;
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        codes.push_back(WEXITSTATUS(status));
    }
    // Either child may win, so the codes are sorted first. 21 is the instance with one launch
    // received, 10 the start that handed over.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{10, 21}));
}
