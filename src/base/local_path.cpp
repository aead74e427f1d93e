/*
 * Judges paths sent by the page by their text alone. The helpers build on each other: last_name
 * walks the components from the end, path_extension cuts that name at its last dot, and
 * has_pdf_extension compares the rest. require_pdf_path joins that test to check_local_path, and a
 * refusal from either carries the path in its text and as a parameter.
 */
#include "base/local_path.h"

#include "text/ascii.h"

namespace base {

namespace {

bool has_device_prefix(std::string_view path) {
    if (path.size() < 4) return false;
    auto head = path.substr(0, 4);
    return head == "\\\\?\\" || head == "\\\\.\\" || head == "//?/" || head == "//./";
}

AppError keyed_path_error(std::string prefix, std::string_view path, const char* key) {
    return AppError::general(std::move(prefix) + std::string(path))
        .with_message(key)
        .with_param("path", path);
}

}  // namespace

std::optional<std::string_view> last_name(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0) {
        std::size_t start = path.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view part = path.substr(start, end - start);
        // Moves to the slash before this part; a start of 0 means nothing is left. "/a/b.pdf/."
        // first yields ".", which is skipped, then "b.pdf".
        end = start == 0 ? 0 : start - 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        return part;
    }
    return std::nullopt;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    auto name = last_name(path);
    if (!name) return std::nullopt;
    std::size_t dot = name->rfind('.');
    // A file named just ".pdf" therefore fails the PDF test.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool has_pdf_extension(std::string_view path) {
    auto ext = path_extension(path);
    return ext && text::equals_ignore_ascii_case(*ext, "pdf");
}

Result<std::string> check_local_path(std::string_view path) {
    // "//?/" begins with "/", so only the prefix test catches it. empty() must stay ahead of
    // front(), which needs a character.
    bool refused = has_device_prefix(path) || path.empty() || path.front() != '/' ||
                   path.find('\0') != std::string_view::npos;
    if (refused) return keyed_path_error("使えないパスです：", path, "native.command.invalidPath");
    return std::string(path);
}

Result<std::string> require_pdf_path(std::string_view path) {
    auto checked = check_local_path(path);
    if (!checked) return checked;
    if (!has_pdf_extension(path))
        return keyed_path_error("PDFファイルのパスではありません：", path, "native.command.pdfPathRequired");
    return checked;
}

}  // namespace base
