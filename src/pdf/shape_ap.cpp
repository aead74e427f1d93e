#include "pdf/shape_ap.h"

namespace pdf::shape_ap {

// Nothing is rebuilt yet: every document passes through as it came.
Fixed fix_appearances(std::span<const std::uint8_t>) { return Fixed{}; }

}  // namespace pdf::shape_ap
