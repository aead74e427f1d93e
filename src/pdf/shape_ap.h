// The appearance rebuild that runs on a document's bytes before they are
// saved: annotations whose look we draw ourselves get their appearance
// streams written again, appended as an incremental update.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pdf::shape_ap {

struct Fixed {
    // The input with an update appended, or nothing when nothing changed.
    std::optional<std::vector<std::uint8_t>> bytes;
    // Free-text annotations whose appearance was rebuilt.
    std::uint32_t count = 0;
};

// Never fails: a document it cannot handle comes back unchanged.
Fixed fix_appearances(std::span<const std::uint8_t> bytes);

}  // namespace pdf::shape_ap
