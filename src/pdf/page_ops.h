// Page composition and merging. Both hand the whole job to qpdf: a new
// document is assembled from pages of the sent document, of other files and
// of blank pages made here, in list order, and turned in a second run when a
// page asks for it. The output is always a whole file written by qpdf.
//
// Both operations create their work folder (mode 0700) but never remove it:
// their caller owns it and removes it in every outcome.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "pdf/qpdf.h"

namespace pdf::page_ops {

using Bytes = std::vector<std::uint8_t>;

// Where an output page comes from.
struct CurrentSource {};  // the sent document
struct FileSource {
    std::string path;  // a PDF on the local disk, absolute
};
struct BlankSource {
    float width = 0;  // points
    float height = 0;
};
using PageSource = std::variant<CurrentSource, FileSource, BlankSource>;

// One output page: `index` counts from 0 within the source (ignored for a
// blank page); `rotate` is added to the page's own rotation, clockwise.
struct PageSpec {
    PageSource source;
    std::uint32_t index = 0;
    std::int32_t rotate = 0;
};

struct PageOpsRequest {
    std::vector<PageSpec> pages;          // may be empty here; compose refuses that
    std::optional<std::string> password;  // null and absence both mean none
};

// The option reader of the "x-page-ops" header. Repeats are refused by the
// strict reader before this; unknown members are ignored.
Result<PageOpsRequest> read_request(const nlohmann::ordered_json& value);

// Blank sizes that agree to the hundredth of a point share one file: each
// side times 100 in single precision, truncated toward zero, clamped to the
// 64-bit range (an infinite side gives the extreme, never undefined).
using SizeKey = std::pair<std::int64_t, std::int64_t>;
SizeKey size_key(float width, float height);

// Both sides within 1…14,400 points, limits included.
bool blank_size_ok(float width, float height);

// `rotate` as a turn of 0, 90, 180 or 270 degrees, or nullopt when it is no
// multiple of 90. Safe for every 32-bit value.
std::optional<int> rotation_angle(std::int32_t rotate);

// qpdf was not found at start-up.
AppError qpdf_not_found();

// The new document from `request.pages`, assembled in `workdir` (which must
// not exist yet). The first failing check wins, in list order; a rotation
// that is no multiple of 90 is reported only after the assembling run.
Result<Bytes> compose(const qpdf::Qpdf& qpdf, const std::filesystem::path& workdir,
                      std::span<const std::uint8_t> bytes, const PageOpsRequest& request);

// Every page of every file, in the order given; the document-level data of
// none of them carries over. `paths` must be absolute PDF paths the caller
// has checked; no password is passed for any of them.
Result<Bytes> merge_files(const qpdf::Qpdf& qpdf, const std::filesystem::path& workdir,
                          const std::vector<std::string>& paths);

// A one-page PDF 1.7 document of that size with an empty page.
Result<Bytes> blank_page(float width, float height);

// Files in work folders hold the user's document: new (never an existing
// file or a link), readable by us alone. A failed write leaves no file.
Result<void> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The whole file, read into one buffer of the size the file has.
Result<Bytes> read_work_file(const std::filesystem::path& path);

}  // namespace pdf::page_ops
