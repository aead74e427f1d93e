#include "files/recovery.h"

namespace files {

// The save journal does not exist yet, so no job can be unfinished.
Result<std::uint64_t> recover_unfinished(db::Pool&, const std::filesystem::path&) { return std::uint64_t{0}; }

}  // namespace files
