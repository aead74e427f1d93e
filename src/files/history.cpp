#include "files/history.h"

namespace files::history {

// No versions are stored yet, so there is nothing to prune.
Result<void> prune_all(db::Pool&) { return {}; }

}  // namespace files::history
