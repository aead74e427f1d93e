// What the back end tells about a file on disk (its stamp, name and
// read-only state) and the fingerprints of files, buffers and paths. Plain
// functions without state, usable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "error.h"

namespace files::snapshot {

// One state of a file. Equal stamps are the same state: no tolerance.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedMs = 0;  // 0 before 1970
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileSnapshot {
    std::string path;  // as passed, bytes that are not UTF-8 shown as U+FFFD
    std::string name;  // its last name, or "" when it has none
    FileStamp stamp;
    bool readOnly = false;   // none of the write bits 0222 is set
    bool cloudOnly = false;  // never on this platform
};

// Follows symbolic links. Failure: an I/O error.
Result<FileStamp> stamp_of(const std::filesystem::path& path);

// A path that cannot be read fails as not found (text: the path), so callers
// can tell "gone" from other failures.
Result<FileSnapshot> snapshot(const std::filesystem::path& path);

// 64 lower-case hexadecimal digits. The file is streamed through one 1 MiB
// buffer, so its size does not matter.
Result<std::string> sha256_file(const std::filesystem::path& path);
std::string sha256_bytes(std::string_view bytes);

// Groups the versions of one file: the first 16 digits of the SHA-256 of the
// canonical path's text (links and dot components resolved), or of the path
// as given when it cannot be resolved. Letter case counts: `a.pdf` and
// `A.pdf` are different files here. Keys are stored: never change this.
std::string file_key(const std::filesystem::path& path);

std::string hex(std::string_view bytes);

// The path's text with bytes that are not UTF-8 replaced by U+FFFD.
std::string display_form(const std::filesystem::path& path);

// {"size", "modifiedMs"} and {"path", "name", "stamp", "readOnly", "cloudOnly"}.
base::json::Json to_json(const FileStamp& stamp);
base::json::Json to_json(const FileSnapshot& snapshot);

// A stamp sent by the page: {"size": unsigned, "modifiedMs": signed} (other
// members ignored) or [size, modifiedMs]. Read it from a value parsed with
// `base::json::parse_strict`, which has refused repeated members.
Result<FileStamp> stamp_from_json(const base::json::Json& value);

}  // namespace files::snapshot
