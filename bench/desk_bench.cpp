// desk-bench [--dir DIR] [--links N]
//
// Desk thumbnails and listings through the real setup step and command
// table, in process, one request at a time, against references run on the
// same files in the same run:
//   - 20 A4 PDFs (10 of text and vector drawing, 10 scans of one 1654 × 2339
//     JPEG) and 20 such JPEGs, each hard-linked N times (default 50). Cold:
//     an empty `thumbs`, every path once at 240; warm: the same again.
//     References: `pdftoppm -f 1 -l 1 -png -scale-to <our longer side>` per
//     PDF; for the JPEGs a plain loop of libjpeg-turbo decode, triangle
//     downscale to our size and libpng with its defaults.
//   - desk_list of a folder of 10,000 mixed entries against
//     `ls -lA --time-style=+%s`, medians of 9.
// Prints `case app_ms ref_ms ratio`, times per request (mean) or per listing
// (median); a warm row's reference is its cold run. Targets: cold ratio ≤ 1.5,
// warm ratio ≤ 0.05 (20 × faster than cold), listing ratio ≤ 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "app/state.h"
#include "bench_stats.h"
#include "desk/image_fixtures.h"
#include "log/log.h"
#include "platform/linux/menu.h"

// Builds fixtures in a work directory, starts the app's setup against a private home there, then
// sends commands through `invoke`, which waits for each answer. Order matters in main: the
// environment is set before the log and setup, setup runs before the first command, and the cold
// thumbnail runs come before the references that need the sizes they record. Those sizes sit in a
// map keyed by source file name, so both references produce images as large as the app's. A
// command or child process that fails ends the run through `die`.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench_stats::Clock;

// std::exit does not unwind main, so the cleanup at its end is skipped and the work directory
// stays on disk.
[[noreturn]] void die(const std::string& what) {
    std::cerr << "desk-bench: " << what << "\n";
    std::exit(1);
}

void write(const fs::path& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size())
        die("cannot write " + path.string());
    std::fclose(f);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// /Length counts the data alone, not the line breaks around it: 5 bytes of data give /Length 5.
// The break before endstream is a separator outside the stream.
std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The object references rely on the order of the list: catalog 1, page tree 2, page 3, content 4,
// font 5. The seed shifts the strokes sideways and renumbers the text, so each file has its own
// content.
std::string text_pdf(int seed) {
    std::string content = "0.2 w\n";
    for (int i = 0; i < 60; ++i) {
        // The remainder by 500 keeps x inside the 595-point page: starts lie in 40 to 539, ends in
        // 60 to 559. With seed 0, i = 1 draws from (77, 52) to (113, 72).
        content += std::to_string(40 + (i * 37 + seed) % 500) + " " + std::to_string(40 + i * 12) + " m " +
                   std::to_string(60 + (i * 53 + seed) % 500) + " " + std::to_string(60 + i * 12) + " l S\n";
    }
    // The ' operator moves down by the 12-point leading before it shows its string, so the first
    // line sits at y = 788 and the sixtieth at y = 80, still on the page.
    content += "BT /F1 10 Tf 50 800 Td 12 TL\n";
    for (int i = 0; i < 60; ++i)
        content += "(Line " + std::to_string(i + seed) + " of the sample text page) '\n";
    content += "ET\n";
    return desk_testing::pdf_of(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
         "/Resources << /Font << /F1 5 0 R >> >> >>",
         stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// DCTDecode lets the JPEG bytes go in unchanged, but the dictionary's width and height are fixed,
// so the caller must pass a 1654 × 2339 image. The cm matrix stretches the unit square of the
// image over the whole page: 1654 pixels on 595 points is about 200 pixels per inch.
std::string scan_pdf(const std::string& jpeg) {
    return desk_testing::pdf_of(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
         "/Resources << /XObject << /Im 5 0 R >> >> >>",
         stream("", "q 595 0 0 842 0 0 cm /Im Do Q"),
         stream("/Type /XObject /Subtype /Image /Width 1654 /Height 2339 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8 /Filter /DCTDecode",
                jpeg)});
}

// Takes the arguments by value because posix_spawnp wants pointers to writable characters; they
// point into this copy, which must stay unchanged until the spawn. The time covers process start,
// run and exit.
double spawn_ms(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's stdout to /dev/null so a listing does not land in the result table. Its
    // stderr is still inherited, so error messages show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " + args[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = bench_stats::ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    // A child killed by a signal has no exit status, hence the WIFEXITED test before the status is
    // read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
    return ms;
}

// Null until main points it at its static handle; `invoke` dereferences it without a test.
app::AppHandle* handle = nullptr;

// Turns the callback style of the command table into a plain call: the responder fulfils a promise
// and the caller blocks on its future. The callback shares ownership of the promise, so it does
// not depend on this function's stack.
app::Answer invoke(const std::string& name, app::Json args) {
    auto answered = std::make_shared<std::promise<app::Answer>>();
    auto got = answered->get_future();
    app::Request request{
        name, {app::Body::json(std::move(args)), {}}, {}, app::Responder(name, [answered](app::Answer a) {
            answered->set_value(std::move(a));
        })};
    if (!app::dispatch(*handle, std::move(request))) die("no command " + name);
    return got.get();
}

std::pair<std::uint32_t, std::uint32_t> png_size(const app::Bytes& png) {
    auto header = desk_testing::ihdr(png);
    return {header.width, header.height};
}

// The reference for one JPEG: decode, triangle downscale, encode.
void reference_jpeg(const std::string& data, std::uint32_t w, std::uint32_t h) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The standard error manager prints a message and exits the process on a fatal decode error,
    // which is why the calls below have no error path.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&info, TRUE);
    // Has to come after jpeg_read_header, which sets a default colour space, and before
    // decompression starts. This libjpeg-turbo extension yields four bytes per pixel, the layout
    // used by the buffers below.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const std::uint32_t sw = info.output_width;
    const std::uint32_t sh = info.output_height;
    std::vector<std::uint8_t> src(std::size_t(sw) * sh * 4);
    // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter and each
    // row lands at its own offset.
    while (info.output_scanline < sh) {
        JSAMPROW row = &src[std::size_t(info.output_scanline) * sw * 4];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Calls `each` with every source index under the triangle centred on output pixel i, and its
    // weight. For in = 4, out = 2, i = 0: ratio and support are 2, the centre is 1, and indices 0
    // to 2 get raw weights 0.75, 0.75 and 0.25, divided by their sum 1.75.
    auto axis = [](std::uint32_t in, std::uint32_t out, std::uint32_t i, auto each) {
        const double ratio = double(in) / out;
        // Never narrower than one source pixel: when enlarging, a narrower triangle could miss all
        // pixel centres and leave a sum of zero to divide by.
        const double support = std::max(ratio, 1.0);
        const double c = (i + 0.5) * ratio;
        const auto lo = std::max<long>(0, long(std::floor(c - support)));
        const auto hi = std::min<long>(in, long(std::ceil(c + support)));
        // The sum is taken over the clipped range, so the weights still add up to 1 at the borders
        // and edge pixels do not darken.
        double sum = 0;
        for (long j = lo; j < hi; ++j) sum += std::max(0.0, 1 - std::abs((j + 0.5 - c) / support));
        for (long j = lo; j < hi; ++j)
            each(j, float(std::max(0.0, 1 - std::abs((j + 0.5 - c) / support)) / sum));
    };
    // The vertical pass runs first and leaves an image of full width and final height. It is kept
    // in floats so that rounding happens once, after the horizontal pass.
    std::vector<float> mid(std::size_t(sw) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        axis(sh, h, y, [&](long j, float wt) {
            for (std::size_t i = 0; i < std::size_t(sw) * 4; ++i)
                mid[std::size_t(y) * sw * 4 + i] += wt * src[std::size_t(j) * sw * 4 + i];
        });
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float acc[4] = {};
            axis(sw, w, x, [&](long j, float wt) {
                for (int k = 0; k < 4; ++k) acc[k] += wt * mid[(std::size_t(y) * sw + j) * 4 + k];
            });
            // The weights are not negative and add up to 1, so a channel stays within 0 to 255 and
            // needs only rounding, no clamping.
            for (int k = 0; k < 4; ++k)
                out[(std::size_t(y) * w + x) * 4 + k] = std::uint8_t(std::lround(acc[k]));
        }
    png_image png;
    // libpng's simplified API expects the structure cleared and its version set before the first
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This call only sets `size`, so that the buffer can be allocated before the real write. The
    // stride of 0 means rows are packed without gaps.
    png_image_write_get_memory_size(png, size, 0, out.data(), 0, nullptr);
    std::vector<std::uint8_t> encoded(size);
    png_image_write_to_memory(&png, encoded.data(), &size, 0, out.data(), 0, nullptr);
}

void row(const std::string& name, double app_ms, double ref_ms) {
    std::printf("%-12s %10.3f %10.3f %8.2f\n", name.c_str(), app_ms, ref_ms,
                ref_ms > 0 ? app_ms / ref_ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    int links = 50;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--links" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, and the lower bound turns that, like
            // negative counts, into 1.
            links = std::max(1, std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: desk-bench [--dir DIR] [--links N]\n";
            return 2;
        }
    }
    if (dir.empty()) {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array, not a
        // pointer to a literal.
        char base[] = "/tmp/sw-desk-bench-XXXXXX";
        if (!::mkdtemp(base)) die("mkdtemp");
        dir = base;
    }
    const fs::path home = dir / "home";
    fs::create_directories(home / "tmp");
    // Must precede the log and setup, so that whatever they look up through these variables falls
    // inside the work directory. XDG_DATA_HOME, for example, becomes home/XDG_DATA_HOME.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                            "XDG_RUNTIME_DIR", "TMPDIR"}) {
        std::string value = std::string(var) == "HOME" ? home.string() : (home / var).string();
        if (std::string(var) == "TMPDIR") value = (home / "tmp").string();
        ::setenv(var, value.c_str(), 1);
    }
    logging::open_log();
    // Being static, the handle can be used in the `manage` lambda below without a capture.
    static app::AppHandle app_handle(app::runtime::Runtime::shared());
    handle = &app_handle;
    app::SetupHost host;
    host.menus = &platform::menu::application_menus();
    host.manage = [](std::shared_ptr<const app::AppState> state) {
        // Publishing comes first because the move on the next line empties the pointer.
        app::publish_state(state);
        app_handle.manage_state(std::move(state));
    };
    if (auto done = app::setup_step(std::move(host)); !done) die(done.error().to_string());
    const fs::path thumbs = app_handle.state()->paths->thumbs;

    // Fixtures.
    const fs::path files = dir / "files";
    fs::create_directories(files);
    std::vector<fs::path> pdfs;
    std::vector<fs::path> jpegs;
    const std::string scan = desk_testing::jpeg(1654, 2339, 0, 85);
    for (int i = 0; i < 10; ++i) {
        pdfs.push_back(files / ("text-" + std::to_string(i) + ".pdf"));
        write(pdfs.back(), text_pdf(i));
        pdfs.push_back(files / ("scan-" + std::to_string(i) + ".pdf"));
        write(pdfs.back(), scan_pdf(scan));
    }
    for (int i = 0; i < 20; ++i) {
        jpegs.push_back(files / ("photo-" + std::to_string(i) + ".jpg"));
        // The last argument runs from 70 to 89, so the photos differ, while the ten scan PDFs
        // above share one JPEG.
        write(jpegs.back(), desk_testing::jpeg(1654, 2339, 0, 70 + i));
    }
    // Puts k and a dash before the source name, as in 3-photo-0.jpg; the size map later strips
    // that prefix. create_hard_link throws if the name already exists.
    auto linked = [&](const std::vector<fs::path>& sources, const char* folder) {
        std::vector<fs::path> out;
        fs::create_directories(dir / folder);
        for (const auto& source : sources)
            for (int k = 0; k < links; ++k) {
                fs::path link = dir / folder / (std::to_string(k) + "-" + source.filename().string());
                fs::create_hard_link(source, link);
                out.push_back(link);
            }
        return out;
    };
    const auto pdf_paths = linked(pdfs, "pdf-links");
    const auto jpeg_paths = linked(jpegs, "jpeg-links");

    std::printf("%-12s %10s %10s %8s\n", "case", "app_ms", "ref_ms", "ratio");
    auto thumbnails = [&](const std::vector<fs::path>& paths,
                          std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>* sizes) {
        const auto start = Clock::now();
        for (const auto& path : paths) {
            app::Answer answer = invoke("desk_thumbnail", {{"path", path.string()}, {"width", 240u}});
            if (answer.form != app::Answer::Form::Bytes)
                die("desk_thumbnail " + path.string() + ": " + answer.text);
            // Cuts the name after its first dash, so 3-text-0.pdf is stored as text-0.pdf. All
            // links of one source write the same key, and the last one stays.
            if (sizes)
                (*sizes)[path.filename().string().substr(path.filename().string().find('-') + 1)] =
                    png_size(answer.bytes);
        }
        return bench_stats::ms_since(start) / double(paths.size());
    };
    // Done once only: the JPEG paths have not been requested before their own first run, so that
    // run is cold too.
    std::error_code ignored;
    fs::remove_all(thumbs, ignored);
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> sizes;
    const double pdf_cold = thumbnails(pdf_paths, &sizes);
    const double pdf_warm = thumbnails(pdf_paths, nullptr);
    const double jpeg_cold = thumbnails(jpeg_paths, &sizes);
    const double jpeg_warm = thumbnails(jpeg_paths, nullptr);

    std::vector<double> pdf_ref;
    // Runs once per source, not per link, and averages over the 20 files. The longer side comes
    // from the size the app produced.
    for (const auto& pdf : pdfs) {
        auto [w, h] = sizes[pdf.filename().string()];
        pdf_ref.push_back(spawn_ms({"pdftoppm", "-f", "1", "-l", "1", "-png", "-scale-to",
                                    std::to_string(std::max(w, h)), pdf.string(), (dir / "ref").string()}));
    }
    double ref_pdf = 0;
    for (double ms : pdf_ref) ref_pdf += ms;
    ref_pdf /= double(pdf_ref.size());
    // The clock also covers reading each file from disk, not just the image work.
    const auto jpeg_start = Clock::now();
    for (const auto& jpeg : jpegs) {
        std::string data = read_all(jpeg);
        auto [w, h] = sizes[jpeg.filename().string()];
        reference_jpeg(data, w, h);
    }
    const double ref_jpeg = bench_stats::ms_since(jpeg_start) / double(jpegs.size());
    row("pdf_cold", pdf_cold, ref_pdf);
    row("pdf_warm", pdf_warm, pdf_cold);
    row("jpeg_cold", jpeg_cold, ref_jpeg);
    row("jpeg_warm", jpeg_warm, jpeg_cold);

    // Listing.
    const fs::path many = dir / "many";
    fs::create_directories(many);
    const char* exts[] = {".pdf", ".jpg", ".png", ".xdw", ".txt", ".PDF", ""};
    for (int i = 0; i < 10000; ++i) {
        // 10007 is prime and larger than i, so no two numbers repeat and exactly 10,000 entries
        // result, in scattered order: i = 1 gives 7919, i = 2 gives 5831.
        fs::path p = many / ("entry-" + std::to_string(i * 7919 % 10007) + exts[i % 7]);
        // Makes 200 directories among 9,800 one-byte files. Directories carry the extensions too:
        // i = 50 creates a directory named entry-5677.jpg.
        if (i % 50 == 0) {
            fs::create_directory(p);
        } else {
            write(p, "x");
        }
    }
    std::vector<double> app_list;
    std::vector<double> ls_list;
    // The two sides take turns, so a change in machine load during the run touches both medians.
    for (int round = 0; round < 9; ++round) {
        const auto start = Clock::now();
        app::Answer answer = invoke("desk_list", {{"path", many.string()}});
        app_list.push_back(bench_stats::ms_since(start));
        if (answer.form != app::Answer::Form::Json) die("desk_list: " + answer.text);
        ls_list.push_back(spawn_ms({"ls", "-lA", "--time-style=+%s", many.string()}));
    }
    row("list_10000", bench_stats::median(app_list), bench_stats::median(ls_list));
    // The results are already printed, so a failed cleanup is ignored and does not change the exit
    // status.
    fs::remove_all(dir, ignored);
    return 0;
}
