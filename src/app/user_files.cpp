#include "app/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/local_path.h"
#include "app/utf8.h"
#include "files/fsutil.h"

namespace app::user_files {
namespace {

bool is_ascii_ci(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

bool has_extension(std::string_view path, std::string_view lower) {
    auto ext = path_extension(path);
    return ext && is_ascii_ci(*ext, lower);
}

AppError keyed(const char* text, const char* key) {
    return AppError::general(text).with_message(key);
}

// Every write and the close are checked: a full disk often shows only there.
Result<void> write_file(const std::string& path, std::string_view head, std::string_view body) {
    files::fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return AppError::io(errno);
    for (std::string_view part : {head, body}) {
        while (!part.empty()) {
            ssize_t n = ::write(fd.get(), part.data(), part.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AppError::io(errno);
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    if (auto ec = fd.close()) return AppError::io(ec);
    return {};
}

}  // namespace

Result<std::string> require_settings_path(std::string_view path) {
    auto checked = check_local_path(path);
    if (!checked) return checked;
    if (!has_extension(path, "json"))
        return keyed("設定ファイル（.json）を指定してください", "native.settings.jsonRequired");
    return checked;
}

Result<std::string> read_settings_file(std::string_view path) {
    auto checked = require_settings_path(path);
    if (!checked) return checked;
    struct stat st {};
    if (::stat(checked->c_str(), &st) != 0) return AppError::io(errno);
    auto too_large = [] { return keyed("設定ファイルが大きすぎます", "native.settings.tooLarge"); };
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsBytes) return too_large();

    files::fsutil::Fd fd(::open(checked->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return AppError::io(errno);
    // One byte over the limit tells that the file grew, or never ends (a
    // link to a device), without reading on.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, kMaxSettingsBytes)) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) {
            if (got > kMaxSettingsBytes) return too_large();
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxSettingsBytes + 1));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (check_utf8(bytes)) return keyed("設定ファイルの形式が違います", "native.settings.invalidFormat");
    return bytes;
}

Result<void> write_settings_file(std::string_view path, std::string_view contents) {
    auto checked = require_settings_path(path);
    if (!checked) return std::move(checked).error();
    return write_file(*checked, {}, contents);
}

Result<void> write_report_file(std::string_view path, std::string_view contents) {
    auto checked = check_local_path(path);
    if (!checked) return std::move(checked).error();
    if (!has_extension(path, "txt"))
        return keyed("テキストファイル（.txt）を指定してください", "native.report.textRequired");
    return write_file(*checked, "\xEF\xBB\xBF", contents);
}

}  // namespace app::user_files
