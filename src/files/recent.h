// The recently used documents of the home view: at most 50, newest first,
// kept in `recent_files` under the path exactly as the caller passed it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace db {
class Pool;
}

namespace files::recent {

inline constexpr std::int64_t kLimit = 50;

struct RecentFile {
    std::string file_path;
    std::string name;
    std::optional<std::int64_t> page_count;
    std::string opened_at;
    bool exists = false;
};

nlohmann::ordered_json to_json(const RecentFile& file);
nlohmann::ordered_json to_json(const std::vector<RecentFile>& files);

// Records a use: a new entry on top, or the existing one moved there. Without
// a count the stored count stays.
Result<void> touch(db::Pool& pool, std::string_view path, std::optional<std::uint32_t> page_count);
Result<std::vector<RecentFile>> list(db::Pool& pool);
// Removing a path that is not listed is no error.
Result<void> remove(db::Pool& pool, std::string_view path);

}  // namespace files::recent
