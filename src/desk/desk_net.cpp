/*
 * Recognises network server roots, answers share listings with a fixed error, and hands folders to
 * the desktop's default handler as file URIs.
 */
#include "desk/desk_net.h"

#include <glib.h>

#include "platform/linux/plugins/opener.h"

namespace desk {

std::optional<std::string> server_root(std::string_view text) {
    if (!text.starts_with("\\\\")) return std::nullopt;
    std::string_view rest = text.substr(2);
    while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    // Trailing separators are already gone, so one found here means a deeper path: `\\srv\` gives
    // `srv`, `\\srv\docs` gives nothing. The explicit length 3 keeps the zero byte in the search
    // set.
    if (rest.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
    if (rest == "." || rest == "?") return std::nullopt;
    return std::string(rest);
}

Result<std::vector<DeskEntry>> list_shares(std::string_view server) {
    return AppError::general(std::string(server) + " の共有フォルダの一覧はWindowsでだけ読めます")
        .with_message("deskNav.error.sharesWindowsOnly")
        .with_param("server", server);
}

AppError open_folder_failed(std::string_view path) {
    return AppError::general("ファイルマネージャーで開けませんでした：" + std::string(path))
        .with_message("deskNav.error.openFolder")
        .with_param("path", path);
}

void open_in_explorer(const std::string& path, std::function<void(Result<void>)> done) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // On this path `done` runs before the function returns.
    if (!uri) return done(open_folder_failed(path));
    std::string text(uri);
    g_free(uri);
    // The callback holds its own `path` and `done`, so it does not depend on the caller's string
    // staying alive.
    platform::plugins::launch_default(std::move(text), [path, done = std::move(done)](auto failure) {
        if (failure) return done(open_folder_failed(path));
        done(Result<void>());
    });
}

}  // namespace desk
