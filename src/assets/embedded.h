// The table built from the front end at build time. Defined by generated code
// that only the application executable links, so tests use tables of their
// own.
#pragma once

#include "assets/assets.h"

namespace assets {

AssetTable embedded_table();

}  // namespace assets
