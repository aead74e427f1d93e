// What the page organizer asks of files: how many pages a PDF on disk has
// and what it is called, and a place for copied pages that every window can
// read back as a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "pdf/validate.h"

namespace pdf::doc_info {

struct PdfInfo {
    std::uint32_t pageCount = 0;
    std::string name;  // the path's last name, empty when it has none
};

// The file passes the full validation of a save (no password) first. The
// path must already be a checked PDF path.
Result<PdfInfo> pdf_info(const validate::PdfValidator& validator, std::string_view path);

// {pageCount, name} in that order.
nlohmann::ordered_json to_json(const PdfInfo& info);

// Copied pages must at least begin like a PDF: "%PDF" in the first 4 bytes.
bool looks_like_pdf(std::span<const std::uint8_t> bytes);

// Writes the clip to a new "page-clip-<id>.pdf" in `jobs` (mode 0600) and
// answers its path; `id` is a fresh UUID. Clips are never deleted here: the
// start-up sweep of stale work files removes them.
Result<std::filesystem::path> store_page_clip(const std::filesystem::path& jobs, std::string_view id,
                                              std::span<const std::uint8_t> bytes);

}  // namespace pdf::doc_info
