// One folder's entries for the desk: what each is, in the desk's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
#include "error.h"

namespace desk {

enum class EntryKind { Folder, Pdf, Xdw, Xbd, Image, Other };

struct DeskEntry {
    std::string name;  // bytes that are not UTF-8 shown as U+FFFD
    std::string path;  // the folder joined with the name, the same way
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;       // 0 for a folder
    std::int64_t modifiedMs = 0;  // 0 when unknown or before 1970
    bool cloudOnly = false;
    bool hidden = false;
};

std::string_view kind_text(EntryKind kind);

// The kind from the entry's own metadata (a link is never a folder) and its
// name's extension, compared in lower case.
EntryKind kind_of(std::string_view name, bool is_directory);

// Folders first; then by the lower-cased name, bytewise; ties keep their order.
void sort_entries(std::vector<DeskEntry>& entries);

// Milliseconds since 1970 from a timespec's parts; 0 before the epoch.
std::int64_t modified_ms(std::int64_t seconds, std::int64_t nanoseconds);

// Reads one folder (links followed for the folder itself, never for its
// entries). Entries whose names begin "~$" are left out, as are entries that
// vanish or cannot be examined while the folder is read.
Result<std::vector<DeskEntry>> list_folder(std::string_view folder);

base::json::Json to_json(const DeskEntry& entry);
base::json::Json to_json(const std::vector<DeskEntry>& entries);

}  // namespace desk
