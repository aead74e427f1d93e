/*
 * Loads the PDFium shared library at run time and lets one thread at a time call into it.
 * `init_pdfium` opens the library, fills a function table, runs the engine's initialiser once per
 * loader handle and returns a `PdfiumState` pointing at the registered table. Callers then take a
 * `Guard` from `lock()` and call through its table, as `page_count` does. The engine mutex and the
 * registry are shared by the whole process, while the poisoned flag is shared between a state and
 * its guards.
 */
#include "pdf/pdfium_backend.h"

#include <dlfcn.h>

#include <atomic>
#include <exception>
#include <map>

#include "log/log.h"

namespace pdf::pdfium_backend {

// Held by shared pointer, so a guard can still set the flag if its state is gone first. Nothing
// clears it: once set, every later `lock()` through that state fails.
struct EngineFlags {
    std::atomic<bool> poisoned{false};
};

namespace {

constexpr const char* kTarget = "sorrelwick::pdf::pdfium_backend";

// One lock for every engine use in the process, whichever state it came
// through: the library's globals are shared by all of them.
std::mutex& engine_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Whether this thread holds the engine lock: a second attempt is refused
// instead of deadlocking.
thread_local bool t_holding = false;

// Libraries loaded so far, by loader handle (the loader gives the same handle
// for the same file, whatever path named it). Entries and tables are never
// freed: the engine is not unloaded while the process runs.
std::mutex g_registry_mutex;
// Callers hold `g_registry_mutex` while they use the returned map.
std::map<void*, const PdfiumApi*>& registry() {
    static auto* loaded = new std::map<void*, const PdfiumApi*>();
    return *loaded;
}

// Owns one `dlopen` reference, so an early return gives it back; `release()` keeps the library
// loaded by forgetting the handle.
class LibraryHandle {
  public:
    explicit LibraryHandle(void* handle) : handle_(handle) {}
    ~LibraryHandle() {
        if (handle_) ::dlclose(handle_);
    }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    void* get() const { return handle_; }
    void release() { handle_ = nullptr; }

  private:
    void* handle_;
};

std::string loader_error(const char* fallback) {
    const char* text = ::dlerror();
    return text ? std::string(text) : std::string(fallback);
}

// Clears any stale loader error first, so that the text read after a failed lookup belongs to this
// name. `Fn` comes from the table member, and nothing checks it against the library: a wrong
// declaration there would still bind.
template <typename Fn>
bool bind(void* handle, const char* name, Fn& slot, std::string& error) {
    ::dlerror();
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        error = loader_error((std::string("undefined symbol: ") + name).c_str());
        return false;
    }
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

// Stops at the first missing name, leaving that name's error text and a partly filled table that
// must not be used.
bool bind_all(void* handle, PdfiumApi& api, std::string& error) {
    return bind(handle, "FPDF_InitLibrary", api.init_library, error) &&
           bind(handle, "FPDF_LoadDocument", api.load_document, error) &&
           bind(handle, "FPDF_GetPageCount", api.get_page_count, error) &&
           bind(handle, "FPDF_CloseDocument", api.close_document, error) &&
           bind(handle, "FPDF_GetLastError", api.get_last_error, error) &&
           bind(handle, "FPDF_LoadMemDocument", api.load_mem_document, error) &&
           bind(handle, "FPDF_LoadPage", api.load_page, error) &&
           bind(handle, "FPDF_ClosePage", api.close_page, error) &&
           bind(handle, "FPDF_GetPageWidth", api.get_page_width, error) &&
           bind(handle, "FPDF_GetPageHeight", api.get_page_height, error) &&
           bind(handle, "FPDFBitmap_Create", api.bitmap_create, error) &&
           bind(handle, "FPDFBitmap_FillRect", api.bitmap_fill_rect, error) &&
           bind(handle, "FPDFBitmap_GetBuffer", api.bitmap_get_buffer, error) &&
           bind(handle, "FPDFBitmap_GetStride", api.bitmap_get_stride, error) &&
           bind(handle, "FPDFBitmap_Destroy", api.bitmap_destroy, error) &&
           bind(handle, "FPDF_RenderPageBitmap", api.render_page_bitmap, error) &&
           bind(handle, "FPDFText_LoadPage", api.text_load_page, error) &&
           bind(handle, "FPDFText_CountChars", api.text_count_chars, error) &&
           bind(handle, "FPDFText_GetText", api.text_get_text, error) &&
           bind(handle, "FPDFText_ClosePage", api.text_close_page, error);
}

}  // namespace

std::string open_failure_text(unsigned long code) {
    const char* text;
    switch (code) {
        case 1:
            text = "unknown error";
            break;
        case 2:
            text = "file not found or could not be opened";
            break;
        case 3:
            text = "not a PDF file or damaged";
            break;
        case 4:
            text = "password required or incorrect";
            break;
        case 5:
            text = "unsupported security scheme";
            break;
        case 6:
            text = "page not found or content error";
            break;
        default:
            // Code 9, for example, ends in "error code 9"; 0 also lands here.
            return "PDFiumで開けません: error code " + std::to_string(code);
    }
    return std::string("PDFiumで開けません: ") + text;
}

// The exception count is recorded so that a guard made during an unwind (count 1) and released
// normally compares 1 > 1 and does not poison the engine.
PdfiumState::Guard::Guard(std::unique_lock<std::mutex> lock, const PdfiumApi* api,
                          std::shared_ptr<EngineFlags> flags)
    : lock_(std::move(lock)),
      api_(api),
      flags_(std::move(flags)),
      exceptions_at_start_(std::uncaught_exceptions()) {
    t_holding = true;
}

PdfiumState::Guard::~Guard() {
    // Must come first, because a moved-from guard has a null `flags_` as well.
    if (!lock_.owns_lock()) return;  // moved from
    // Set before the unlock, so the next thread to get the mutex sees it.
    if (std::uncaught_exceptions() > exceptions_at_start_) flags_->poisoned = true;
    t_holding = false;
    lock_.unlock();
}

PdfiumState::PdfiumState(const PdfiumApi* api) : api_(api), flags_(std::make_shared<EngineFlags>()) {}

Result<PdfiumState::Guard> PdfiumState::lock() const {
    // The flags are null once this state has been moved from.
    if (!flags_) return AppError::pdf("PDFium engine is not available");
    if (t_holding) return AppError::pdf("PDFium engine lock is already held by this thread");
    std::unique_lock lock(engine_mutex());
    // Checked only after the wait, since the previous holder may have failed meanwhile. Returning
    // here unlocks the mutex, and `t_holding` was never set.
    if (flags_->poisoned) return AppError::pdf("poisoned lock: another task failed inside");
    return Guard(std::move(lock), api_, flags_);
}

Result<std::uint32_t> PdfiumState::page_count(const std::filesystem::path& file,
                                              const std::optional<std::string>& password) const {
    auto guard = lock();
    if (!guard) return std::move(guard).error();
    const auto& api = guard->api();
    Document document = api.load_document(file.c_str(), password ? password->c_str() : nullptr);
    // The last error belongs to the engine, so it is read under the same lock.
    if (!document) return AppError::pdf(open_failure_text(api.get_last_error()));
    int count = api.get_page_count(document);
    api.close_document(document);
    // A negative count becomes 0; cast directly, -1 would read as 4294967295 pages.
    return static_cast<std::uint32_t>(count < 0 ? 0 : count);
}

std::filesystem::path library_path(const std::filesystem::path& resource_dir) {
    return resource_dir / "resources" / "linux" / "libpdfium.so";
}

PdfiumLoad init_pdfium(const std::filesystem::path& library) {
    logging::info(kTarget, "Loading PDFium from: " + library.string());
    auto fail = [](const std::string& why) {
        return PdfiumLoad{std::nullopt, "Failed to load PDFium: " + why};
    };

    // An absolute path, so that a bare name never sends the loader searching
    // the system's library folders.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(library, ec);
    if (ec) return fail(ec.message());

    // Held from the lookup to the insertion, so two threads loading the same library cannot both
    // initialise it.
    std::lock_guard registry_lock(g_registry_mutex);
    ::dlerror();
    LibraryHandle handle(::dlopen(absolute.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (!handle.get()) return fail(loader_error("cannot load library"));

    auto& loaded = registry();
    // This `dlopen` added a reference, which `handle` drops on return; the one kept by the first
    // load holds the library in place.
    if (auto found = loaded.find(handle.get()); found != loaded.end())
        return {PdfiumState(found->second), {}};

    auto api = std::make_unique<PdfiumApi>();
    std::string error;
    if (!bind_all(handle.get(), *api, error)) return fail(error);
    // Locking again on this thread would deadlock. A library already registered has returned above
    // and does not need the engine lock.
    if (t_holding) return fail("the engine lock is held by this thread");
    {
        std::lock_guard engine_lock(engine_mutex());
        api->init_library();
    }
    // From here the table belongs to the registry, because states and guards keep plain pointers
    // to it.
    const PdfiumApi* table = api.release();
    loaded.emplace(handle.get(), table);
    handle.release();
    return {PdfiumState(table), {}};
}

}  // namespace pdf::pdfium_backend
