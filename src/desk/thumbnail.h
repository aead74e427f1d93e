// Card pictures of PDF and image files, kept in an on-disk cache keyed by
// the path as it is, the file's stamp and the width.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.h"
#include "error.h"
#include "files/snapshot.h"
#include "pdf/pdfium_backend.h"

namespace desk {

using Bytes = std::vector<std::uint8_t>;

// 64 … 1200.
std::uint32_t clamp_width(std::uint32_t width);

// The first 24 hex digits of sha256("<path>|<size>|<modifiedMs>|<width>")
// and ".png"; the path keeps its letter case.
std::string cache_name(std::string_view path, const files::snapshot::FileStamp& stamp, std::uint32_t width);

// The cache file for the path's present stamp, and its bytes when cached.
struct Lookup {
    std::filesystem::path cache_file;
    std::optional<Bytes> cached;
};
Result<Lookup> look_up(const std::filesystem::path& cache_dir, const std::string& path, std::uint32_t width);

Result<Bytes> render_image(const std::string& path, std::uint32_t width);
// The first page on a white background with its saved annotations, as wide
// as `width` unless the page is more than twice as high as wide.
Result<Bytes> render_pdf(const pdf::pdfium_backend::PdfiumState& engine, const std::string& path,
                         std::uint32_t width);

// Creates the cache folder (its failure fails the request) and writes the
// PNG under a temporary name renamed into place, so a reader never meets a
// half-written file; a failed write only costs the cache entry.
Result<Bytes> keep(const std::filesystem::path& cache_dir, const std::filesystem::path& cache_file,
                   Bytes png);

// The whole request, on the calling thread.
Result<Bytes> thumbnail(const pdf::pdfium_backend::PdfiumState& engine,
                        const std::filesystem::path& cache_dir, const std::string& path, std::uint32_t width);

// The same, spread out: the lookup and image work as a job on the runtime's
// blocking pool; a PDF render waits for the engine in a lane of one thread,
// in arrival order, so a page of cards never fills the blocking pool and a
// save's validation waits for at most one render. `done` is called once, on
// a worker thread.
void serve(app::runtime::Runtime& runtime, const pdf::pdfium_backend::PdfiumState& engine,
           std::filesystem::path cache_dir, std::string path, std::uint32_t width,
           std::function<void(Result<Bytes>)> done);

}  // namespace desk
