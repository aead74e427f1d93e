/*
 * Reads one folder into sorted entries and converts them to JSON. list_folder checks the path,
 * walks the directory and fills each entry from its name and metadata, using kind_of and
 * modified_ms, then passes the result to sort_entries. An entry whose metadata cannot be read is
 * left out instead of failing the listing; errors are returned for a path that is not a folder or
 * cannot be opened.
 */
#include "desk/list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "desk/names.h"
#include "pdf/image_pdf.h"
#include "text/unicode.h"

namespace desk {

std::string_view kind_text(EntryKind kind) {
    switch (kind) {
        case EntryKind::Folder:
            return "folder";
        case EntryKind::Pdf:
            return "pdf";
        case EntryKind::Xdw:
            return "xdw";
        case EntryKind::Xbd:
            return "xbd";
        case EntryKind::Image:
            return "image";
        case EntryKind::Other:
            return "other";
    }
    return "other";
}

EntryKind kind_of(std::string_view name, bool is_directory) {
    if (is_directory) return EntryKind::Folder;
    std::size_t dot = name.rfind('.');
    // A dot in first place does not start an extension: `.pdf` is Other, while `a.b.PDF` is Pdf.
    if (dot == std::string_view::npos || dot == 0) return EntryKind::Other;
    const std::string ext = text::lower(name.substr(dot + 1));
    if (ext == "pdf") return EntryKind::Pdf;
    if (ext == "xdw") return EntryKind::Xdw;
    if (ext == "xbd") return EntryKind::Xbd;
    return pdf::image_pdf::is_image(name) ? EntryKind::Image : EntryKind::Other;
}

void sort_entries(std::vector<DeskEntry>& entries) {
    struct Keyed {
        bool folder;
        std::string key;
        DeskEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries) {
        bool folder = entry.kind == EntryKind::Folder;
        // Braced initialisers run left to right, so the key is built from the name before the
        // entry is moved. Storing it lowercases each name once, not on every comparison.
        keyed.push_back({folder, text::lower(entry.name), std::move(entry)});
    }
    // Being stable, the sort keeps names with the same lowercase key, such as `A.pdf` and `a.pdf`,
    // in the order they arrived.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.folder != b.folder) return a.folder;
        return a.key < b.key;  // std::string compares as unsigned bytes
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

std::int64_t modified_ms(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) return 0;
    // The fraction is cut, not rounded: 1 s and 999,999 ns give 1000. Times before 1970 were
    // already answered with 0.
    return seconds * 1000 + nanoseconds / 1000000;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<std::vector<DeskEntry>> list_folder(std::string_view folder) {
    const std::string path(folder);
    struct stat st {};
    // stat follows links here, so a link to a folder can itself be listed.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return AppError::not_found(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return AppError::io_at(errno, "opendir", path);
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    std::vector<DeskEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) break;  // the end, or an unreadable rest: what was read stands
        std::string_view raw(item->d_name);
        if (raw == "." || raw == "..") continue;
        if (raw.starts_with("~$")) continue;
        struct stat meta {};
        // The lookup uses the raw name, relative to the open directory, and does not follow links.
        // A link to a folder is therefore not a Folder: its kind comes from its name and its size
        // is the link's own. An entry removed since it was read is skipped.
        if (::fstatat(::dirfd(dir.get()), item->d_name, &meta, AT_SYMLINK_NOFOLLOW) != 0) continue;
        DeskEntry entry;
        entry.name = lossy_text(raw);
        entry.path = lossy_text(prefix + std::string(raw));
        entry.kind = kind_of(entry.name, S_ISDIR(meta.st_mode));
        // Folders report 0 because st_size would be the size of the directory record, not of its
        // contents.
        entry.size = entry.kind == EntryKind::Folder ? 0 : static_cast<std::uint64_t>(meta.st_size);
        entry.modifiedMs = modified_ms(meta.st_mtim.tv_sec, meta.st_mtim.tv_nsec);
        entries.push_back(std::move(entry));
    }
    sort_entries(entries);
    return entries;
}

base::json::Json to_json(const DeskEntry& entry) {
    base::json::Json out = base::json::Json::object();
    out["name"] = entry.name;
    out["path"] = entry.path;
    out["kind"] = kind_text(entry.kind);
    out["size"] = entry.size;
    out["modifiedMs"] = entry.modifiedMs;
    out["cloudOnly"] = entry.cloudOnly;
    out["hidden"] = entry.hidden;
    return out;
}

base::json::Json to_json(const std::vector<DeskEntry>& entries) {
    base::json::Json out = base::json::Json::array();
    for (const auto& entry : entries) out.push_back(to_json(entry));
    return out;
}

}  // namespace desk
