// Text files the user picked in a file panel: exported settings (read back
// for import) and bug reports. The back end checks the path and extension,
// caps what it reads and moves the text; it never parses the contents.
//
// Files are never truncated in place: the text goes into a temporary file
// beside the target, which then takes the target's name, so a full disk or a
// crash costs the new text and never the file that was there. A link is
// followed and the file it leads to replaced; a replaced file keeps its
// permission bits, a new one gets 0666 less the umask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace app::user_files {

inline constexpr std::uint64_t kMaxSettingsBytes = 52'428'800;

// check_local_path, then the last name's extension must be "json" in any
// ASCII case (".json" alone has none).
Result<std::string> require_settings_path(std::string_view path);

// The file's text unchanged (a byte-order mark stays). Refused when it is
// not a regular file, when it is larger than 50 MiB (before it is read), when
// it grows while read, or when it is not UTF-8.
Result<std::string> read_settings_file(std::string_view path);

// The text's bytes exactly, no byte-order mark.
Result<void> write_settings_file(std::string_view path, std::string_view contents);

// The UTF-8 byte-order mark, then the text; the name must end in ".txt".
Result<void> write_report_file(std::string_view path, std::string_view contents);

}  // namespace app::user_files
