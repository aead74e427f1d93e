/*
 * Writes log lines to one append-only file and passes the same events to an optional sink.
 * `open_log` finds the folder, rotates a large file and installs the descriptor; until that
 * succeeds, `write` reaches just the sink. The descriptor and the sink are process-wide and
 * guarded by one mutex, which `write` holds from the sink call to the end of the file write.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logging {
namespace {

std::mutex g_mutex;
int g_fd = -1;
Sink g_sink;

// Each text is five characters wide, so the targets line up in the file.
const char* level_text(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
    }
    return "ERROR";
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // `write` may take part of the data; the loop goes on with what is left.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> log_dir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative or empty `XDG_STATE_HOME` is passed over in favour of `HOME`.
    if (state && state[0] == '/') return std::filesystem::path(state) / "com.sorrelwick.desktop";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::filesystem::path(home) / ".local" / "state" / "com.sorrelwick.desktop";
    return std::nullopt;
}

void open_log() {
    auto dir = log_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec || !std::filesystem::is_directory(*dir, ec)) return;
    auto file = *dir / "sorrelwick.log";
    struct stat st {};
    // Rotation comes before the open, because a descriptor opened earlier would follow the renamed
    // file. The rename replaces an earlier `.old` file, so one older log is kept.
    if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kRotateAbove) {
        auto old = *dir / "sorrelwick.log.old";
        (void)::rename(file.c_str(), old.c_str());
    }
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // The lock is taken once the new file is open, so a failed open leaves the current descriptor
    // in use. A second successful call closes the descriptor it replaces.
    std::lock_guard lock(g_mutex);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
}

void close_log() {
    std::lock_guard lock(g_mutex);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
}

bool has_log() {
    std::lock_guard lock(g_mutex);
    return g_fd >= 0;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control bytes become two hexadecimal digits: 0x1b is written as \x1b.
                // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
                if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
    long frac = static_cast<long>(micros % 1'000'000);
    // Division rounds towards zero, so a time before 1970 can leave a negative remainder. One
    // microsecond before the epoch gives 0 s and -1, corrected to -1 s and 999999, that is
    // 23:59:59.999999 on the last day of 1969.
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    std::string line;
    // The fixed parts take 37 characters with a four-digit year: 27 for the time, 5 for the level,
    // 5 for separators and the newline. Escapes may need more, which costs just a reallocation.
    line.reserve(message.size() + target.size() + 40);
    line += stamp;
    line += ' ';
    line += level_text(level);
    line += ' ';
    line += escape_controls(target);
    line += ": ";
    line += escape_controls(message);
    line += '\n';
    return line;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level < Level::Info) return;
    std::lock_guard lock(g_mutex);
    // The sink runs with the mutex held, so it must not log or create or destroy a `ScopedSink`:
    // the mutex is not recursive. It gets the raw message, before escaping.
    if (g_sink) g_sink(level, target, message);
    if (g_fd < 0) return;
    (void)write_all(g_fd, format_line(level, target, message, std::chrono::system_clock::now()));
}

// The sink in place is kept and put back by the destructor, so nested objects must be destroyed in
// reverse order of creation.
ScopedSink::ScopedSink(Sink sink) {
    std::lock_guard lock(g_mutex);
    previous_ = std::move(g_sink);
    g_sink = std::move(sink);
}

ScopedSink::~ScopedSink() {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(previous_);
}

}  // namespace logging
