/*
 * Decides which names the desk accepts and finds a free one when a name is taken. `check_name`
 * judges a name as typed, while `entry_name` cuts the last component out of a path; both answer
 * with an error instead of repairing the text. `unique_path` asks lstat about the wished path and
 * then about one `numbered_name` after another. It reserves nothing, so a caller must still take
 * the name with a call that fails when it exists.
 */
#include "desk/names.h"

#include <sys/stat.h>

#include "text/unicode.h"

namespace desk {

Result<void> check_name(std::string_view name) {
    auto refused = [&] {
        return AppError::general("名前に使えない文字があります：" + std::string(name))
            .with_message("native.desk.invalidCharacters")
            .with_param("name", name);
    };
    // The empty name has to go first, because front() and back() below need at least one
    // character.
    if (name.empty() || name == "." || name == "..") return refused();
    std::u32string chars = text::decode_utf8(name);
    if (text::is_white_space(chars.front()) || text::is_white_space(chars.back())) return refused();
    if (name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return refused();
    return {};
}

AppError invalid_name() {
    return AppError::general("名前が不正です").with_message("native.desk.invalidName");
}

AppError name_exists(std::string_view name) {
    return AppError::general("同じ名前のファイルがあります：" + std::string(name))
        .with_message("native.desk.nameExists")
        .with_param("name", name);
}

// With n = 2, "report.pdf" becomes "report (2).pdf" and "a.tar.gz" becomes "a.tar (2).gz". For
// ".profile" or "notes" the dot is set to the end of the name, so the last substr is empty and the
// number goes at the end.
std::string numbered_name(std::string_view name, unsigned n) {
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    std::string out(name.substr(0, dot));
    out += " (" + std::to_string(n) + ")";
    out += name.substr(dot);
    return out;
}

namespace {

bool taken(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::filesystem::path unique_path(const std::filesystem::path& wished) {
    if (!taken(wished)) return wished;
    const std::string name = wished.filename().string();
    const std::filesystem::path folder = wished.parent_path();
    // The number goes on the original name every time, so the search runs "a (2).txt", "a (3).txt"
    // and does not pile up suffixes.
    for (unsigned n = 2;; ++n) {
        std::filesystem::path candidate = folder / numbered_name(name, n);
        if (!taken(candidate)) return candidate;
    }
}

std::string_view strip_trailing_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

Result<std::string> entry_name(std::string_view path) {
    std::string_view stripped = strip_trailing_separators(path);
    std::size_t slash = stripped.rfind('/');
    std::string_view last = slash == std::string_view::npos ? stripped : stripped.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return invalid_name();
    return std::string(last);
}

std::string lossy_text(std::string_view bytes) {
    return text::encode_utf8(text::decode_utf8(bytes));
}

}  // namespace desk
