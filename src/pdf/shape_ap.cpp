#include "pdf/shape_ap.h"

#include <string_view>

#include "pdf/shape_ap/pass.h"

namespace pdf::shape_ap {

Fixed fix_appearances(std::span<const std::uint8_t> bytes) {
    const std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto rebuilt = rebuild_appearances(in);
    if (!rebuilt) return Fixed{};
    // The received bytes stay an unchanged prefix; only the updates follow.
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + rebuilt->update.size());
    out.assign(bytes.begin(), bytes.end());
    out.insert(out.end(), rebuilt->update.begin(), rebuilt->update.end());
    return Fixed{std::move(out), rebuilt->count};
}

}  // namespace pdf::shape_ap
