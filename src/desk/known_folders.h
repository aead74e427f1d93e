// The well-known places at the top of the desk's sidebar.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"

namespace desk {

struct KnownFolder {
    std::string label;
    std::string labelKey;
    std::string path;
};

// Reads one environment variable; nothing when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The folder `XDG_<key>_DIR` of `user-dirs.dirs` names, read as xdg-user-dir
// reads it ("$HOME/…" or an absolute path); nothing when the entry is
// missing or names the home folder itself (the directory is disabled).
std::optional<std::string> user_dir(std::string_view dirs_file_text, std::string_view key,
                                    std::string_view home);

// The cloud folders the environment names, then documents, desktop and
// downloads; only existing folders, each path once.
std::vector<KnownFolder> known_folders(const Environment& env = process_environment);

base::json::Json to_json(const std::vector<KnownFolder>& folders);

}  // namespace desk
