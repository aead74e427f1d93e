#include "files/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/local_path.h"
#include "files/fsutil.h"
#include "files/recent.h"

namespace files::documents {

Result<Bytes> read_whole_file(const std::filesystem::path& path) {
    fsutil::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return AppError::io(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return AppError::io(errno);
    if (S_ISDIR(st.st_mode)) return AppError::io(EISDIR);
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

Result<Bytes> read_pdf_file(std::string_view path) {
    auto checked = app::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    return read_whole_file(*checked);
}

Result<snapshot::FileSnapshot> file_snapshot(std::string_view path) {
    auto checked = app::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    return snapshot::snapshot(*checked);
}

Result<void> mark_opened(db::Pool& pool, std::string_view path, std::optional<std::uint32_t> page_count) {
    auto checked = app::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    return recent::touch(pool, *checked, page_count);
}

Result<std::vector<history::FileVersion>> list_versions(db::Pool& pool, std::string_view path) {
    auto checked = app::require_pdf_path(path);
    if (!checked) return std::move(checked).error();
    return history::list_versions(pool, *checked);
}

Result<Bytes> read_version_file(db::Pool& pool, std::string_view id) {
    auto version = history::get_version(pool, id);
    if (!version) return std::move(version).error();
    return read_whole_file(version->version_path);
}

bool is_token(std::string_view token) {
    for (char c : token) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

Result<Bytes> take_job_output(const std::filesystem::path& jobs_dir, std::string_view token) {
    if (!is_token(token)) return AppError::general("不正なIDです").with_message("native.command.invalidId");
    auto path = jobs_dir / (std::string(token) + ".pdf");
    auto bytes = read_whole_file(path);
    if (!bytes) return AppError::not_found(std::string(token));
    ::unlink(path.c_str());
    return bytes;
}

}  // namespace files::documents
