// What the front end learns about the running back end: the version it
// reports, the user's name and the last lines of the log for a bug report.
// The text rules are pure functions; `read_log_tail` adds the file and the
// environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace app::diagnostics {

// The log tail reads at most this many bytes from the end of the log and
// answers at most this many lines.
inline constexpr std::size_t kTailBytes = 65'536;
inline constexpr std::uint64_t kTailLines = 200;

// "major.minor.patch[-pre][+build]" with every "+" written as ".".
std::string reported_version(const config::SemVer& version);

// The value of USER, "" when it is unset or not valid UTF-8.
std::string user_name(const char* user);

// The bytes decoded (bad sequences as U+FFFD), split at "\n" with a "\r"
// before it removed, blank lines dropped; the last min(lines, 200) joined by
// "\n".
std::string tail_lines(std::string_view bytes, std::uint64_t lines);

// Occurrences of a USERPROFILE of at least 4 bytes become "%USERPROFILE%",
// without regard to letter case while lower-casing keeps both byte lengths,
// else exact ones only.
std::string mask_user_profile(std::string text, const char* user_profile);

// Exact occurrences of an absolute HOME of at least 4 bytes become "~";
// Linux paths are case-sensitive, so case matters here.
std::string mask_home(std::string text, const char* home);

// The command: the last lines of `sorrelwick.log` in the log folder, both
// masks applied; "" when the file cannot be read.
std::string read_log_tail(std::uint64_t lines);

}  // namespace app::diagnostics
