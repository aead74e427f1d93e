/*
 * Makes PNG thumbnails of images and of a PDF's first page, and keeps them on disk. `look_up`
 * derives the cache file from the source's present stamp and returns its bytes on a hit; on a miss
 * `render_image` or `render_pdf` makes the picture and `keep` stores it and hands it back.
 * `thumbnail` runs these steps on the calling thread, while `serve` spreads them over a runtime
 * job and a single PDF thread. PDF rendering holds the engine's lock throughout.
 */
#include "desk/thumbnail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "files/fsutil.h"
#include "files/jobs.h"
#include "paths.h"
#include "pdf/image_pdf.h"
#include "pdf/image_pdf/decode.h"

namespace desk {

namespace fs = std::filesystem;
namespace pb = pdf::pdfium_backend;

// For example 10 becomes 64 and 5000 becomes 1200. The functions below use the width as they are
// given it, so a caller has to clamp first.
std::uint32_t clamp_width(std::uint32_t width) {
    return std::clamp<std::uint32_t>(width, 64, 1200);
}

// Size and modification time are part of the key, so a changed file gets a new name and its old
// picture is simply no longer found; no cached entry is ever compared with its source.
std::string cache_name(std::string_view path, const files::snapshot::FileStamp& stamp, std::uint32_t width) {
    std::string key(path);
    key += "|" + std::to_string(stamp.size) + "|" + std::to_string(stamp.modifiedMs) + "|" +
           std::to_string(width);
    return files::snapshot::sha256_bytes(key).substr(0, 24) + ".png";
}

Result<Lookup> look_up(const fs::path& cache_dir, const std::string& path, std::uint32_t width) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AppError::io_at(errno, "stat", path);
    auto stamp = files::snapshot::stamp_of(path);
    if (!stamp) return std::move(stamp).error();
    Lookup out;
    // The stamp is taken before rendering. If the file changes meanwhile, the picture is stored
    // under the old stamp and the next lookup, with the new one, misses it.
    out.cache_file = cache_dir / cache_name(path, *stamp, width);
    auto opened = files::fsutil::open_regular(out.cache_file, O_RDONLY | O_NOFOLLOW);
    // A cache file that is absent, a link or unreadable leaves `cached` empty and counts as a
    // miss, not as an error.
    if (opened) {
        auto bytes = files::fsutil::read_opened(*opened, out.cache_file);
        if (bytes) out.cached = std::move(bytes).value();
    }
    return out;
}

Result<Bytes> render_image(const std::string& path, std::uint32_t width) {
    auto bytes = files::fsutil::read_regular(path);
    if (!bytes) return std::move(bytes).error();
    auto frame = pdf::image_pdf::decode::thumbnail(*bytes, width);
    if (!frame) return std::move(frame).error();
    // Four bytes a pixel: a 200 by 100 frame needs 80000. The cast comes first so that the product
    // is not computed in 32 bits, and a short buffer is refused before the encoder reads it.
    if (frame->bgra.size() < static_cast<std::size_t>(frame->width) * frame->height * 4)
        return AppError::general("画像を作れません");
    return pdf::image_pdf::thumbnail_png(*frame);
}

namespace {

// The engine's text for its last error, without our "cannot open" prefix.
std::string engine_text(const pb::PdfiumApi& api) {
    std::string text = pb::open_failure_text(api.get_last_error());
    const std::string prefix = "PDFiumで開けません: ";
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Releases what was opened on every way out of `render_pdf`, in reverse order, because a page must
// be closed before its document. It has to be declared after the engine guard, so that it is
// destroyed while the lock is still held.
struct Closer {
    const pb::PdfiumApi* api;
    pb::Document document = nullptr;
    pb::Page page = nullptr;
    pb::Bitmap bitmap = nullptr;
    ~Closer() {
        if (bitmap) api->bitmap_destroy(bitmap);
        if (page) api->close_page(page);
        if (document) api->close_document(document);
    }
};

}  // namespace

Result<Bytes> render_pdf(const pb::PdfiumState& engine, const std::string& path, std::uint32_t width) {
    auto guard = engine.lock();
    if (!guard) return std::move(guard).error();
    const pb::PdfiumApi& api = guard->api();
    Closer open{&api};
    open.document = api.load_document(path.c_str(), nullptr);
    if (!open.document) return AppError::pdf("PDFを開けません: " + engine_text(api));
    open.page = api.load_page(open.document, 0);
    if (!open.page) return AppError::pdf(engine_text(api));
    const double page_w = api.get_page_width(open.page);
    const double page_h = api.get_page_height(open.page);
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes,
    // before the divisions below.
    if (!(page_w > 0) || !(page_h > 0)) return AppError::pdf("ページの大きさが不正です");
    int w = static_cast<int>(width);
    // A page of 595 by 842 at width 200 gives a height of 283. One of 100 by 1000 would give 2000,
    // over the limit of 400, so the height becomes 400 and the width 40. The max keeps a very flat
    // or narrow page at one pixel at least.
    int h = std::max(1, static_cast<int>(std::lround(w * page_h / page_w)));
    if (h > 2 * w) {
        h = 2 * w;
        w = std::max(1, static_cast<int>(std::lround(h * page_w / page_h)));
    }
    open.bitmap = api.bitmap_create(w, h, 1);
    if (!open.bitmap) return AppError::pdf("画像を作れません").with_message("native.desk.imageUnavailable");
    api.bitmap_fill_rect(open.bitmap, 0, 0, w, h, 0xFFFFFFFF);
    api.render_page_bitmap(open.bitmap, open.page, 0, 0, w, h, 0, pb::kRenderAnnotations);
    const auto* buffer = static_cast<const std::uint8_t*>(api.bitmap_get_buffer(open.bitmap));
    const int stride = api.bitmap_get_stride(open.bitmap);
    // Rows shorter than four bytes a pixel would make the copy below read past them.
    if (!buffer || stride < w * 4)
        return AppError::pdf("画像を作れません").with_message("native.desk.imageUnavailable");
    pdf::image_pdf::Frame frame;
    frame.width = static_cast<std::uint32_t>(w);
    frame.height = static_cast<std::uint32_t>(h);
    frame.bgra.resize(static_cast<std::size_t>(w) * h * 4);
    // The engine may pad its rows to `stride` bytes while the frame holds them without gaps, so
    // the rows are copied one by one.
    for (int y = 0; y < h; ++y)
        std::copy_n(buffer + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(w) * 4,
                    frame.bgra.data() + static_cast<std::size_t>(y) * w * 4);
    auto png = pdf::image_pdf::thumbnail_png(frame);
    if (!png) {
        // The encoder's error is passed on as a PDF error, with the bare text when it is a general
        // one.
        const auto* general = png.error().get_if<AppError::General>();
        return AppError::pdf(general ? general->text : png.error().to_string());
    }
    return png;
}

Result<Bytes> keep(const fs::path& cache_dir, const fs::path& cache_file, Bytes png) {
    if (auto made = paths::create_dir_all(cache_dir); !made) return std::move(made).error();
    // The temporary file lies in the cache folder itself, so the rename stays on one volume; the
    // new id keeps two requests for the same picture from writing to one file.
    const fs::path temp = cache_dir / ("." + files::jobs::new_id() + ".tmp");
    files::fsutil::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return png;
    std::size_t done = 0;
    while (done < png.size()) {
        ssize_t put = ::write(fd.get(), png.data() + done, png.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    // The close is part of the write and may fail too, so the rename waits for it. Any failure
    // removes the temporary file, and the picture is returned all the same.
    bool written = done == png.size() && !fd.close();
    if (!written || ::rename(temp.c_str(), cache_file.c_str()) != 0) ::unlink(temp.c_str());
    return png;
}

Result<Bytes> thumbnail(const pb::PdfiumState& engine, const fs::path& cache_dir, const std::string& path,
                        std::uint32_t width) {
    auto lookup = look_up(cache_dir, path, width);
    if (!lookup) return std::move(lookup).error();
    if (lookup->cached) return std::move(*lookup->cached);
    auto png = pdf::image_pdf::is_image(path) ? render_image(path, width) : render_pdf(engine, path, width);
    if (!png) return png;
    return keep(cache_dir, lookup->cache_file, std::move(png).value());
}

namespace {

app::runtime::WorkerPool& pdf_lane() {
    // Never torn down, like the runtime: no render meets a destroyed lane.
    static auto* lane = new app::runtime::WorkerPool("thumbnails", 1);
    return *lane;
}

}  // namespace

void serve(app::runtime::Runtime& runtime, const pb::PdfiumState& engine, fs::path cache_dir,
           std::string path, std::uint32_t width, std::function<void(Result<Bytes>)> done) {
    // Shared because both the job's callback and the lane's task hold it, and copying the lambdas
    // must not copy the caller's function.
    auto finish = std::make_shared<std::function<void(Result<Bytes>)>>(std::move(done));
    struct Miss {
        fs::path cache_file;
    };
    // Carries the cache file from the job to its callback. Set, it means that a PDF still has to
    // be rendered; empty, that the job's result is final.
    auto miss = std::make_shared<std::optional<Miss>>();
    runtime.await_job<Bytes>(
        [=, &engine]() -> Result<Bytes> {
            auto lookup = look_up(cache_dir, path, width);
            if (!lookup) return std::move(lookup).error();
            if (lookup->cached) return std::move(*lookup->cached);
            if (pdf::image_pdf::is_image(path)) {
                auto png = render_image(path, width);
                if (!png) return png;
                return keep(cache_dir, lookup->cache_file, std::move(png).value());
            }
            // The empty Bytes returned next is a placeholder; the callback sees `miss` and does
            // not pass it on.
            miss->emplace(Miss{lookup->cache_file});
            return Bytes{};
        },
        [=, &engine](Result<Bytes> result) {
            if (!result || !miss->has_value()) return (*finish)(std::move(result));
            // The task captures the engine by reference, so the engine must outlive every request,
            // while path, folder and width are copied.
            pdf_lane().post([=, &engine] {
                Result<Bytes> png = [&]() -> Result<Bytes> {
                    try {
                        auto rendered = render_pdf(engine, path, width);
                        if (!rendered) return rendered;
                        return keep(cache_dir, (*miss)->cache_file, std::move(rendered).value());
                    } catch (...) {
                        // An exception becomes an error result here, so `finish` is still called
                        // when rendering throws.
                        return app::runtime::error_from_exception(std::current_exception());
                    }
                }();
                (*finish)(std::move(png));
            });
        });
}

}  // namespace desk
