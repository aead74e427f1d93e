#include "pdf/qpdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/utf8.h"

extern char** environ;

namespace pdf::qpdf {
namespace {

// Without a pidfd (an old kernel) the end of a run is polled this often.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// The texts name five minutes whatever limit a test sets.
constexpr int kLimitMinutes = 5;

std::string os_error_text(int errnum) {
    auto error = AppError::io(errnum);
    if (const auto* io = error.get_if<AppError::Io>()) return io->description;
    return error.to_string();
}

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A pipe whose ends are close-on-exec and never one of 0, 1, 2: a process
// started with a standard stream closed must not see our pipe end reused as
// the child's stdin when the file actions run.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end, int& errnum) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        errnum = errno;
        return false;
    }
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (auto& end : ends) {
        if (end.get() > 2) continue;
        int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            errnum = errno;
            return false;
        }
        end.reset(moved);
    }
    read_end = std::move(ends[0]);
    write_end = std::move(ends[1]);
    return true;
}

void read_to_end(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // end, or a read error: keep what we got
        }
    }
}

// The started program. Until it has been reaped, dropping it kills its whole
// process group and reaps it, so no path out of a run leaves it running or
// leaves a reader waiting on a pipe that a descendant still holds open.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill_and_reap(); }

    void kill_and_reap() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    // 1 ended (`status` set), 0 still running, -1 the query failed (`errnum`).
    int poll(int& status, int& errnum) {
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return 1;
            }
            if (r == 0) return 0;
            if (errno == EINTR) continue;
            errnum = errno;
            return -1;
        }
    }

  private:
    pid_t pid_;
    bool reaped_ = false;
};

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// Starts `program @argfile` with stdin from /dev/null and stdout/stderr on
// the pipes. Only descriptors 0, 1 and 2 reach the child; it gets its own
// process group (so a time-out can stop all of it), default signal actions
// and an empty signal mask whatever this thread had.
int spawn(const std::filesystem::path& program, const std::string& at_arg, int out_fd, int err_fd,
          pid_t& pid) {
    SpawnSetup setup;
    int rc = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, out_fd, 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, err_fd, 2);
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(
            &setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (rc != 0) return rc;
    std::string path = program.string();
    char* argv[] = {path.data(), const_cast<char*>(at_arg.c_str()), nullptr};
    return ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv, environ);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `i` and its length; a byte that does not start
// a complete sequence reads as U+FFFD of length 1 (never white space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (need == 0 || i + need > s.size()) return 0xFFFD;
    char32_t c = b & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = need;
    return c;
}

AppError failed(const std::string& status, const std::string& err) {
    return AppError::sidecar("qpdfが失敗しました (code " + status + "): " + std::string(trim(err)));
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && is_white_space(decode_at(s, 0, len))) s.remove_prefix(len);
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(s, start, len)) || start + len != s.size()) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

Result<ArgFile> ArgFile::create(std::string_view text) {
    uuid_t id;
    ::uuid_generate_random(id);
    char name[37];
    ::uuid_unparse_lower(id, name);
    // `TMPDIR`, else /tmp: where the start-up sweep looks for files left by a crash.
    const char* tmpdir = std::getenv("TMPDIR");
    std::filesystem::path dir = tmpdir && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    auto path = dir / (std::string(kArgFilePrefix) + name + ".args");

    // The file carries passwords: it must be new and ours alone, never an
    // existing file or a link someone planted under the name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return AppError::io(errno);
    ArgFile file(std::move(path));  // deletes it on every failure below
    UniqueFd owner(fd);
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(owner.release()) != 0) return AppError::io(errno);
    return file;
}

ArgFile::ArgFile(ArgFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ArgFile::~ArgFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Qpdf::Qpdf(std::filesystem::path program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

std::optional<Qpdf> Qpdf::bundled(const std::filesystem::path& resource_dir) {
    std::error_code ec;
    auto program =
        std::filesystem::absolute(resource_dir / "resources" / "linux" / "qpdf" / "bin" / "qpdf", ec);
    if (ec) return std::nullopt;
    // status() follows symbolic links: a link to the system's qpdf counts.
    if (!std::filesystem::is_regular_file(std::filesystem::status(program, ec)) || ec) return std::nullopt;
    return Qpdf(std::move(program));
}

Result<QpdfOutput> Qpdf::run(const std::vector<std::string>& args) const {
    std::string text;
    for (const auto& arg : args) {
        if (base::check_utf8(arg))
            return AppError::sidecar("qpdfに渡せない文字を含む引数です")
                .with_message("native.pdf.invalidArgument");
        if (arg.find_first_of("\n\r") != std::string::npos)
            return AppError::sidecar("qpdfに渡せない文字（改行）を含む引数です")
                .with_message("native.pdf.argumentNewline");
        text += arg;
        text += '\n';
    }
    auto file = ArgFile::create(text);
    if (!file) return std::move(file).error();

    // Declared in this order so that leaving early kills and reaps the child
    // first, then joins the readers, then frees their buffers and pipes.
    UniqueFd out_read, out_write, err_read, err_write;
    int errnum = 0;
    if (!make_pipe(out_read, out_write, errnum) || !make_pipe(err_read, err_write, errnum))
        return AppError::io(errnum);
    std::string out, err;
    std::jthread out_reader, err_reader;

    pid_t pid = 0;
    int rc = spawn(program_, "@" + file->path().string(), out_write.get(), err_write.get(), pid);
    if (rc != 0)
        return AppError::sidecar("qpdfを起動できません (" + program_.string() + "): " + os_error_text(rc));
    Child child(pid);
    // Readable when the child ends: the wait below wakes at once instead of
    // at the next poll tick.
    // (By number: glibc 2.36 declares pidfd_open without C linkage.)
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Our copies of the write ends go, so the readers see the end of the
    // streams when the child (and anything it started) is gone.
    out_write.reset();
    err_write.reset();
    out_reader = std::jthread([&] { read_to_end(out_read.get(), out); });
    err_reader = std::jthread([&] { read_to_end(err_read.get(), err); });

    auto stop_all = [&] {
        child.kill_and_reap();
        out_reader.join();
        err_reader.join();
    };
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        int polled = child.poll(status, errnum);
        if (polled < 0) {
            stop_all();
            return AppError::io(errnum);
        }
        if (polled > 0) {
            out_reader.join();
            err_reader.join();
            if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
                return QpdfOutput{base::to_valid_utf8(out), base::to_valid_utf8(err),
                                  WEXITSTATUS(status) == 3};
            std::string code = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                                 : "signal " + std::to_string(WTERMSIG(status));
            return failed(code, base::to_valid_utf8(err));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > limit_) {
            stop_all();
            return AppError::sidecar(
                       "qpdfが" + std::to_string(kLimitMinutes) +
                       "分以内に終わらなかったため止めました（PDFが壊れている可能性があります）")
                .with_message("native.pdf.qpdfTimeout")
                .with_param("minutes", kLimitMinutes);
        }
        if (pidfd.get() < 0) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit_ - elapsed).count() + 1;
        pollfd ended{pidfd.get(), POLLIN, 0};
        if (::poll(&ended, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) {
            stop_all();
            return AppError::io(errno);
        }
    }
}

Result<QpdfOutput> Qpdf::check(const std::filesystem::path& file,
                               const std::optional<std::string>& password) const {
    std::vector<std::string> args{"--check"};
    if (password) args.push_back("--password=" + *password);
    args.push_back(file_argument(file));
    return run(args);
}

std::string file_argument(const std::filesystem::path& file) {
    std::string text = file.string();
    if (!text.empty() && (text[0] == '-' || text[0] == '@')) return "./" + text;
    return text;
}

}  // namespace pdf::qpdf
