/*
 * Collects well-known folders from an environment lookup and turns them into JSON rows.
 * known_folders takes the cloud variables first, then uses HOME to locate `user-dirs.dirs`, whose
 * text user_dir searches for each place, with a fixed name under home as fallback. Each candidate
 * goes through one local helper that drops missing folders and repeated paths. The order of those
 * calls therefore sets both the order of the list and which label a shared path keeps.
 */
#include "desk/known_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace desk {

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

namespace {

std::string_view skip_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as one; a failed lookup counts as
    // no folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    // The check avoids a double slash: "/" and "x" give "/x". An empty base also gives "/x".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields empty text, which user_dir treats as having no entries.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> user_dir(std::string_view text, std::string_view key, std::string_view home) {
    const std::string name = "XDG_" + std::string(key) + "_DIR";
    std::optional<std::string> found;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline has `end` at npos; emptying `text` then ends the loop
        // after that line is parsed.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = skip_space(line);
        if (!line.starts_with(name)) continue;
        line = skip_space(line.substr(name.size()));
        if (!line.starts_with('=')) continue;
        line = skip_space(line.substr(1));
        if (!line.starts_with('"')) continue;
        line.remove_prefix(1);
        std::string value;
        if (line.starts_with("$HOME")) {
            std::string_view rest = line.substr(5);
            // The variable name has to end right after `$HOME`, so `$HOMEWORK/x` is not taken for
            // a path under home.
            if (!rest.empty() && rest.front() != '/' && rest.front() != '"') continue;
            value = home;
            // The loop below appends the rest to the home path: `$HOME/Docs` with home `/home/u`
            // becomes `/home/u/Docs`.
            line = rest;
        } else if (!line.starts_with('/')) {
            continue;
        }
        // Up to the closing quote; backslash escapes are undone, as the
        // shell reading the file does.
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        // A line without its closing quote is ignored, and a value found earlier stays.
        if (!closed) continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        found = value;  // a later line wins, as in the shell
    }
    if (!found) return std::nullopt;
    // Both sides lose trailing slashes before the comparison, so `$HOME/` also counts as the home
    // folder itself.
    std::string bare_home(home);
    while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
    if (*found == bare_home) return std::nullopt;
    return found;
}

std::vector<KnownFolder> known_folders(const Environment& env) {
    std::vector<KnownFolder> out;
    auto add = [&](std::string path, const char* label, const char* key) {
        if (!is_folder(path)) return;
        // Paths are compared as plain text, so two spellings of one folder, or a link and its
        // target, count as different.
        if (std::any_of(out.begin(), out.end(), [&](const KnownFolder& f) { return f.path == path; })) return;
        out.push_back({label, key, std::move(path)});
    };
    auto set = [&](const char* name) -> std::optional<std::string> { return env(name); };
    if (auto v = set("OneDriveCommercial")) add(*v, "OneDrive（会社）", "native.folder.companyOneDrive");
    if (auto v = set("OneDriveConsumer")) add(*v, "OneDrive", "native.folder.oneDrive");
    std::optional<std::string> cloud = set("OneDriveCommercial");
    if (!cloud) cloud = set("OneDrive");
    if (cloud) {
        // The Japanese and the English folder name are both tried; if both exist, both are listed
        // under the same label.
        add(join(*cloud, "ドキュメント"), "ドキュメント（OneDrive）", "native.folder.oneDriveDocuments");
        add(join(*cloud, "Documents"), "ドキュメント（OneDrive）", "native.folder.oneDriveDocuments");
        add(join(*cloud, "デスクトップ"), "デスクトップ（OneDrive）", "native.folder.oneDriveDesktop");
        add(join(*cloud, "Desktop"), "デスクトップ（OneDrive）", "native.folder.oneDriveDesktop");
    }
    if (auto home = set("HOME")) {
        std::optional<std::string> config = set("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is ignored in favour of `.config` under home.
        std::string dirs_file = config && config->starts_with('/')
                                    ? join(*config, "user-dirs.dirs")
                                    : join(join(*home, ".config"), "user-dirs.dirs");
        const std::string dirs = read_text(dirs_file);
        auto place = [&](std::string_view key, const char* fallback) {
            if (auto dir = user_dir(dirs, key, *home)) return *dir;
            return join(*home, fallback);
        };
        add(place("DOCUMENTS", "Documents"), "ドキュメント（このコンピューター）",
            "native.folder.macDocuments");
        add(place("DESKTOP", "Desktop"), "デスクトップ（このコンピューター）", "native.folder.macDesktop");
        add(place("DOWNLOAD", "Downloads"), "ダウンロード", "native.folder.downloads");
    }
    return out;
}

base::json::Json to_json(const std::vector<KnownFolder>& folders) {
    base::json::Json out = base::json::Json::array();
    for (const auto& folder : folders) {
        base::json::Json row = base::json::Json::object();
        row["label"] = folder.label;
        row["labelKey"] = folder.labelKey;
        row["path"] = folder.path;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace desk
