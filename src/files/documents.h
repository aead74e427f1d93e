// What the document-file commands do once their arguments are read: each
// checks its input and calls the snapshot, history and recent-files modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files/history.h"
#include "files/snapshot.h"

namespace db {
class Pool;
}

namespace files::documents {

using Bytes = std::vector<std::uint8_t>;

// The whole file; an I/O error when it cannot be read.
Result<Bytes> read_whole_file(const std::filesystem::path& path);

Result<Bytes> read_pdf_file(std::string_view path);
Result<snapshot::FileSnapshot> file_snapshot(std::string_view path);
Result<void> mark_opened(db::Pool& pool, std::string_view path, std::optional<std::uint32_t> page_count);
Result<std::vector<history::FileVersion>> list_versions(db::Pool& pool, std::string_view path);
Result<Bytes> read_version_file(db::Pool& pool, const std::filesystem::path& history_dir,
                                std::string_view id);

// Only hyphens and hexadecimal digits, so a token can name nothing outside
// the jobs folder. The empty token passes (and then names no file).
bool is_token(std::string_view token);
// Reads `<jobs>/<token>.pdf` once and deletes it.
Result<Bytes> take_job_output(const std::filesystem::path& jobs_dir, std::string_view token);

}  // namespace files::documents
