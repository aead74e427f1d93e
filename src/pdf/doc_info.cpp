/*
 * Answers the page count and name of a PDF on disk, gives a cheap test of whether bytes look like
 * a PDF, and stores copied pages as a file. The test and the storing are separate: store_page_clip
 * does not check the bytes itself.
 */
#include "pdf/doc_info.h"

#include <algorithm>

#include "base/local_path.h"
#include "pdf/page_ops.h"

namespace pdf::doc_info {

Result<PdfInfo> pdf_info(const validate::PdfValidator& validator, std::string_view path) {
    auto validated = validator.validate(std::filesystem::path(path), std::nullopt);
    if (!validated) return std::move(validated).error();
    return PdfInfo{validated->pages, std::string(base::last_name(path).value_or(""))};
}

nlohmann::ordered_json to_json(const PdfInfo& info) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["pageCount"] = info.pageCount;
    out["name"] = info.name;
    return out;
}

bool looks_like_pdf(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kMagic[] = {'%', 'P', 'D', 'F'};
    // The size test comes first because std::equal reads four bytes from `bytes` regardless of its
    // length; shorter input is simply not a PDF.
    return bytes.size() >= 4 && std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin());
}

Result<std::filesystem::path> store_page_clip(const std::filesystem::path& jobs, std::string_view id,
                                              std::span<const std::uint8_t> bytes) {
    auto path = jobs / ("page-clip-" + std::string(id) + ".pdf");
    if (auto written = page_ops::write_private_file(path, bytes); !written) return std::move(written).error();
    return path;
}

}  // namespace pdf::doc_info
