/*
 * Prepares three pieces of diagnostic text: the version, the user name and the end of the log. For
 * the log, read_log_tail reads a bounded window from the end of the file, tail_lines decodes it
 * and keeps the last non-blank lines, and the two masks then replace the profile and home folders
 * in what is left. Nothing is shared between calls, and a log that cannot be opened or read gives
 * an empty string rather than an error.
 */
#include "app/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "base/utf8.h"
#include "files/fsutil.h"
#include "log/log.h"
#include "text/unicode.h"

namespace app::diagnostics {
namespace {

bool is_blank(std::string_view line) {
    return text::trim(line).empty();
}

// The end of the text counts as a boundary, so a match that reaches it is accepted. In "é" (C3 A9)
// offset 1 is a trail byte and therefore no boundary.
bool is_boundary(std::string_view text, std::size_t at) {
    return at >= text.size() || !U8_IS_TRAIL(static_cast<uint8_t>(text[at]));
}

// Left to right, without overlaps.
std::string replace_exact(const std::string& text, std::string_view needle, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    // The needle must not be empty: find would match at `from` forever. Both masks turn away
    // values under 4 bytes first.
    for (std::size_t at; (at = text.find(needle, from)) != std::string::npos; from = at + needle.size()) {
        out.append(text, from, at - from);
        out += with;
    }
    out.append(text, from);
    return out;
}

}  // namespace

std::string reported_version(const config::SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre.empty()) text += "-" + version.pre;
    if (!version.build.empty()) text += "+" + version.build;
    // Version 1.2.3 with pre "beta" and build "45" goes from 1.2.3-beta+45 to 1.2.3-beta.45; a "+"
    // inside either part is replaced too.
    for (char& c : text)
        if (c == '+') c = '.';
    return text;
}

std::string user_name(const char* user) {
    if (!user || base::check_utf8(user)) return "";
    return user;
}

std::string tail_lines(std::string_view bytes, std::uint64_t lines) {
    const std::uint64_t keep = std::min(lines, kTailLines);
    if (keep == 0) return "";
    const std::string text = base::to_valid_utf8(bytes);
    // The views point into `text`, which has to stay alive and unchanged until they are joined
    // below.
    std::deque<std::string_view> kept;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Without the npos case nl + 1 would wrap to 0, and an unterminated last line would be
        // read again without end.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank(line)) continue;
        kept.push_back(line);
        if (kept.size() > keep) kept.pop_front();
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        out += kept[i];
    }
    return out;
}

std::string mask_user_profile(std::string text, const char* user_profile) {
    constexpr std::string_view kMask = "%USERPROFILE%";
    if (!user_profile || base::check_utf8(user_profile)) return text;
    const std::string value = user_profile;
    if (value.size() < 4) return text;
    const std::string lower_text = text::lower(text);
    const std::string lower_value = text::lower(value);
    if (lower_text.size() != text.size() || lower_value.size() != value.size())
        return replace_exact(text, value, kMask);

    // Same byte lengths: a match in the lower-cased text covers the same
    // bytes of the original. One that does not start and end on character
    // boundaries there (the boundaries moved) is left alone.
    std::string out;
    std::size_t from = 0, search = 0;
    while (true) {
        std::size_t at = lower_text.find(lower_value, search);
        if (at == std::string::npos) break;
        std::size_t end = at + lower_value.size();
        if (!is_boundary(text, at) || !is_boundary(text, end)) {
            // Only the search moves; `from` stays, so the bytes passed over are still copied with
            // the next piece.
            search = at + 1;
            continue;
        }
        out.append(text, from, at - from);
        out += kMask;
        from = search = end;
    }
    out.append(text, from);
    return out;
}

std::string mask_home(std::string text, const char* home) {
    // The test for "/" also turns away an empty HOME.
    if (!home || home[0] != '/' || std::strlen(home) < 4) return text;
    return replace_exact(text, home, "~");
}

std::string read_log_tail(std::uint64_t lines) {
    if (lines == 0) return "";
    auto dir = logging::log_dir();
    if (!dir) return "";
    const auto file = *dir / "sorrelwick.log";
    files::fsutil::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return "";
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A log of 100,000 bytes is read from offset 34,464, which may fall inside a line or a
    // character, so the first line can be partial.
    const off_t start = size > kTailBytes ? static_cast<off_t>(size - kTailBytes) : 0;
    if (::lseek(fd.get(), start, SEEK_SET) < 0) return "";
    // The logger may append meanwhile: the window stays at its size.
    std::string bytes(kTailBytes, '\0');
    std::size_t got = 0;
    // A read may return less than asked, so the loop goes on until the window is full or the file
    // ends.
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "";
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    std::string text = tail_lines(bytes, lines);
    text = mask_user_profile(std::move(text), std::getenv("USERPROFILE"));
    return mask_home(std::move(text), std::getenv("HOME"));
}

}  // namespace app::diagnostics
