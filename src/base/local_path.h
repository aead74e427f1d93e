// Checks on file-system paths sent by the page. A path is used exactly as
// sent: nothing here normalises it, resolves links or touches the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace base {

// The path unchanged when it is absolute, holds no NUL byte and does not begin
// with a device prefix (`\\?\`, `\\.\`, `//?/`, `//./`); else invalidPath.
Result<std::string> check_local_path(std::string_view path);

// check_local_path, then has_pdf_extension; else pdfPathRequired.
Result<std::string> require_pdf_path(std::string_view path);

// Whether the last name's extension is "pdf" in any ASCII case: the one rule
// of PDF names, for the save's own refusal too.
bool has_pdf_extension(std::string_view path);

// The path's last name: trailing "/" and "." components are skipped; a last
// ".." component, or none at all ("/", ""), means no name.
std::optional<std::string_view> last_name(std::string_view path);

// The extension of the path's last name: trailing "/" and "." components are
// skipped; a last ".." component means no name; ".name" has no extension;
// "name." has an empty one.
std::optional<std::string_view> path_extension(std::string_view path);

}  // namespace base
