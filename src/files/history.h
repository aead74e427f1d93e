// The per-file version history.
#pragma once

#include "error.h"

namespace db {
class Pool;
}

namespace files::history {

// Prunes every file's stored versions to the retention number.
Result<void> prune_all(db::Pool& pool);

}  // namespace files::history
