// The process's one log: `sorrelwick.log` in the state folder, one line per
// event, written whole under a mutex so lines from threads never interleave.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::uint64_t kRotateAbove = 5'242'880;

// `$XDG_STATE_HOME` (when absolute), else `$HOME/.local/state`, plus the
// bundle identifier; absent when neither is set.
std::optional<std::filesystem::path> log_dir();

// Start-up step 1: create the folder, rotate a log larger than 5 MiB to
// `sorrelwick.log.old`, open for appending. Every failure means "no log".
void open_log();
// Closes the file (tests, and a second instance that hands over).
void close_log();
bool has_log();

// "2026-12-19T04:00:00.123456Z  INFO target: message\n", control characters
// in the message escaped so one event is always one line.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);
std::string escape_controls(std::string_view text);

void write(Level level, std::string_view target, std::string_view message);
inline void info(std::string_view target, std::string_view message) {
    write(Level::Info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    write(Level::Warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    write(Level::Error, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
    write(Level::Debug, target, message);
}

// Tests observe what would be written (INFO and above) without a file.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
class ScopedSink {
  public:
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

  private:
    Sink previous_;
};

}  // namespace logging
