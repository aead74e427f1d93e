// The process's PDFium engine: the shared library loaded at start-up, its
// functions bound by name into our own table, reachable only while holding
// the one engine lock. PDFium keeps process-wide state and is not thread-safe,
// so every use anywhere in the back end goes through `PdfiumState::lock`, and
// one guard covers the whole life of one opened document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error.h"

namespace pdf::pdfium_backend {

// Opaque handles of an opened document, a loaded page and a bitmap.
struct DocumentHandle;
using Document = DocumentHandle*;
struct PageHandle;
using Page = PageHandle*;
struct BitmapHandle;
using Bitmap = BitmapHandle*;
struct TextPageHandle;
using TextPage = TextPageHandle*;

// Render flag: draw annotations with their appearance streams.
inline constexpr int kRenderAnnotations = 0x01;

// Our declarations of the engine's C functions that we use. A module that
// needs another function adds a member here and its name in the binding list
// of pdfium_backend.cpp.
struct PdfiumApi {
    void (*init_library)() = nullptr;
    Document (*load_document)(const char* path, const char* password) = nullptr;
    int (*get_page_count)(Document document) = nullptr;
    void (*close_document)(Document document) = nullptr;
    unsigned long (*get_last_error)() = nullptr;
    // The data must outlive the document.
    Document (*load_mem_document)(const void* data, int size, const char* password) = nullptr;
    Page (*load_page)(Document document, int index) = nullptr;
    void (*close_page)(Page page) = nullptr;
    double (*get_page_width)(Page page) = nullptr;
    double (*get_page_height)(Page page) = nullptr;
    // Pixels are 4 bytes, B G R and A (or unused without alpha).
    Bitmap (*bitmap_create)(int width, int height, int alpha) = nullptr;
    // `colour` is 0xAARRGGBB.
    void (*bitmap_fill_rect)(Bitmap bitmap, int left, int top, int width, int height,
                             unsigned long colour) = nullptr;
    void* (*bitmap_get_buffer)(Bitmap bitmap) = nullptr;
    int (*bitmap_get_stride)(Bitmap bitmap) = nullptr;
    void (*bitmap_destroy)(Bitmap bitmap) = nullptr;
    void (*render_page_bitmap)(Bitmap bitmap, Page page, int start_x, int start_y, int size_x, int size_y,
                               int rotate, int flags) = nullptr;
    TextPage (*text_load_page)(Page page) = nullptr;
    // Characters on the page, or -1; generated line breaks count.
    int (*text_count_chars)(TextPage text) = nullptr;
    // Writes `count` UTF-16LE code units from `start` and a terminating NUL,
    // and answers the units written, the NUL included.
    int (*text_get_text)(TextPage text, int start, int count, unsigned short* out) = nullptr;
    void (*text_close_page)(TextPage text) = nullptr;
};

// "PDFiumで開けません: " and a short text for the engine's last error code.
std::string open_failure_text(unsigned long code);

struct EngineFlags;
struct PdfiumLoad;

class PdfiumState {
  public:
    // Holds the engine lock; the only way to reach the bindings. It must be
    // released on the thread that took it. Released while an exception
    // unwinds, it marks the engine poisoned: the engine may have been left
    // half-way through a call.
    class Guard {
      public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        const PdfiumApi& api() const { return *api_; }

      private:
        friend class PdfiumState;
        Guard(std::unique_lock<std::mutex> lock, const PdfiumApi* api, std::shared_ptr<EngineFlags> flags);
        std::unique_lock<std::mutex> lock_;
        const PdfiumApi* api_;
        std::shared_ptr<EngineFlags> flags_;
        int exceptions_at_start_;
    };

    // The guard, or a PDF-kind error: the lock is poisoned ("poisoned lock:
    // another task failed inside"), or this thread holds it already (which
    // would otherwise deadlock). Hold it for the whole life of one document.
    Result<Guard> lock() const;

    // Opens the file (with the password when given), counts its pages and
    // closes it, all under the lock.
    Result<std::uint32_t> page_count(const std::filesystem::path& file,
                                     const std::optional<std::string>& password) const;

    PdfiumState(PdfiumState&&) noexcept = default;
    PdfiumState& operator=(PdfiumState&&) noexcept = default;

  private:
    friend PdfiumLoad init_pdfium(const std::filesystem::path& library);
    explicit PdfiumState(const PdfiumApi* api);
    const PdfiumApi* api_;
    std::shared_ptr<EngineFlags> flags_;
};

// What `init_pdfium` gives: the engine, or the text to log at error level.
struct PdfiumLoad {
    std::optional<PdfiumState> engine;
    std::string error;  // "Failed to load PDFium: …" when `engine` is empty
};

// `resources/linux/libpdfium.so` inside the resource directory.
std::filesystem::path library_path(const std::filesystem::path& resource_dir);

// Logs "Loading PDFium from: <path>", loads the library (lazy binding, local
// symbols), binds the table and initialises the engine. A library stays
// loaded and initialised until the process ends, so loading the same one
// again shares its engine.
PdfiumLoad init_pdfium(const std::filesystem::path& library);

}  // namespace pdf::pdfium_backend
