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

namespace pdf::pdfium_backend {

// Opaque handle of an opened document.
struct DocumentHandle;
using Document = DocumentHandle*;

// Our declarations of the engine's C functions that we use. A module that
// needs another function adds a member here and its name in the binding list
// of pdfium_backend.cpp.
struct PdfiumApi {
    void (*init_library)() = nullptr;
    Document (*load_document)(const char* path, const char* password) = nullptr;
    int (*get_page_count)(Document document) = nullptr;
    void (*close_document)(Document document) = nullptr;
    unsigned long (*get_last_error)() = nullptr;
};

struct EngineFlags;
struct PdfiumLoad;

class PdfiumState {
public:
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
