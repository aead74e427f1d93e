// The rules for names the user types and the choice of a free name beside
// an existing one. Pure text rules, apart from `unique_path`'s lstat.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"

namespace desk {

// Refuses an empty name, one with white space at either end (any Unicode
// White_Space, U+3000 included), one holding any of `"*/:<>?\|`, and "." and
// "..": native.desk.invalidCharacters with the name as received.
Result<void> check_name(std::string_view name);

// native.desk.invalidName over "名前が不正です".
AppError invalid_name();
// native.desk.nameExists over "同じ名前のファイルがあります：{name}".
AppError name_exists(std::string_view name);

// "{stem} ({n}){ext}": the extension is the text after the last "."; a name
// whose only "." is its first character has none.
std::string numbered_name(std::string_view name, unsigned n);

// The path itself when nothing is there (lstat: a dangling link counts as
// taken), else the first numbered name in the same folder that is free.
std::filesystem::path unique_path(const std::filesystem::path& wished);

// The path text without trailing "/" (a lone "/" stays).
std::string_view strip_trailing_separators(std::string_view path);

// The last component of a path after trailing separators are stripped, or
// nothing when that is empty, "." or "..": a path must name its entry.
Result<std::string> entry_name(std::string_view path);

// The text with each maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace desk
