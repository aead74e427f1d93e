// Commands of annotation appearance and the viewer.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "commands/commands.h"
#include "commands/support.h"

namespace commands {

namespace {

std::vector<std::filesystem::path> font_folders() {
    std::vector<std::filesystem::path> folders;
    if (const char* windir = std::getenv("WINDIR")) folders.push_back(std::filesystem::path(windir) / "Fonts");
    if (const char* local = std::getenv("LOCALAPPDATA")) {
        folders.push_back(std::filesystem::path(local) / "Microsoft" / "Windows" / "Fonts");
    }
    return folders;
}

// A bare file name: anything that could leave the folder is no font.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::vector<bool> fonts_present(const std::vector<std::string>& files) {
    const auto folders = font_folders();
    std::vector<bool> present;
    present.reserve(files.size());
    for (const std::string& name : files) {
        bool found = false;
        if (plain_name(name)) {
            for (const auto& folder : folders) {
                struct stat st{};
                if (::stat((folder / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    found = true;
                    break;
                }
            }
        }
        present.push_back(found);
    }
    return present;
}

void fonts_present(app::Call call) {
    call.reply(Result<std::vector<bool>>(fonts_present(call.args().text_list(0))));
}

}  // namespace commands
