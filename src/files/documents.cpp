/*
 * Checks the arguments of the document commands and passes them on to the snapshot, history,
 * recent-files and file-reading helpers. Functions that take a path as text send it through
 * base::require_pdf_path first and go on with the path that returns, not with the raw argument.
 * Errors travel back as Result values.
 */
#include "files/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/local_path.h"
#include "files/fsutil.h"
#include "files/recent.h"

namespace files::documents {
namespace {

// A folder, FIFO or device named ".pdf" is no document.
bool is_regular(const std::filesystem::path& path) {
    // stat follows links, so a link to a regular file counts as one; a path that cannot be
    // examined counts as not regular.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
    return fsutil::read_regular(path);
}

Result<Bytes> read_pdf_file(std::string_view path) {
    auto checked = base::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    return read_whole_file(*checked);
}

Result<snapshot::FileSnapshot> file_snapshot(std::string_view path) {
    auto checked = base::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    auto snap = snapshot::snapshot(*checked);
    // The test on `snap` comes first so that a failed snapshot keeps its own error instead of
    // being reported as not regular.
    if (snap && !is_regular(*checked)) return fsutil::not_regular(*checked);
    return snap;
}

Result<void> mark_opened(db::Pool& pool, std::string_view path, std::optional<std::uint32_t> page_count) {
    auto checked = base::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    // A path where nothing is found passes on to recent::touch; what exists but is not a regular
    // file is refused.
    if (fsutil::exists_following(*checked) && !is_regular(*checked)) return fsutil::not_regular(*checked);
    return recent::touch(pool, *checked, page_count);
}

Result<std::vector<history::FileVersion>> list_versions(db::Pool& pool, std::string_view path) {
    auto checked = base::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    return history::list_versions(pool, *checked);
}

Result<Bytes> read_version_file(db::Pool& pool, const std::filesystem::path& history_dir,
                                std::string_view id) {
    auto version = history::get_version(pool, id);
    if (!version) return std::move(version).error();
    return history::read_version(pool, history_dir, *version);
}

// "1f-A0" passes, while "../x" fails at its first character. The ranges are spelled out, so the
// locale has no say.
bool is_token(std::string_view token) {
    for (char c : token) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

Result<Bytes> take_job_output(const std::filesystem::path& jobs_dir, std::string_view token) {
    // Must run before the token becomes part of a path, since the file found there is read and
    // then deleted.
    if (!is_token(token)) return AppError::general("不正なIDです").with_message("native.command.invalidId");
    auto path = jobs_dir / (std::string(token) + ".pdf");
    auto bytes = read_whole_file(path);
    // Whatever the read failure was, the caller sees not_found. The unlink comes after this test,
    // so a failed read leaves the file in place.
    if (!bytes) return AppError::not_found(std::string(token));
    ::unlink(path.c_str());
    return bytes;
}

}  // namespace files::documents
