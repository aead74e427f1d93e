// Network places and the file manager: the server-root form of a path, the
// share listing this platform refuses, and showing a folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/list.h"
#include "error.h"

namespace desk {

// The server name when the text is `\\name` with optional trailing "\" or
// "/", else nothing; "\\.", "\\?" and anything with a further separator are
// not server roots.
std::optional<std::string> server_root(std::string_view text);

// Always deskNav.error.sharesWindowsOnly {server} here.
Result<std::vector<DeskEntry>> list_shares(std::string_view server);

// deskNav.error.openFolder over "ファイルマネージャーで開けませんでした：{path}".
AppError open_folder_failed(std::string_view path);

// Asks the default handler of the folder's file URI to show it; `done` is
// called once, from the main loop, when the handler started or failed. No
// shell is involved. A path that has no file URI fails.
void open_in_explorer(const std::string& path, std::function<void(Result<void>)> done);

}  // namespace desk
