// save-crash-child ROOT TARGET BODY POINT
//   Runs one save of BODY over TARGET with the data root ROOT and the real
//   validator, and kills itself with SIGKILL at POINT: one of the save's
//   probe points, or "pdfium" (inside the engine's page count, holding its
//   lock). Exits 0 when the save ended without reaching the point, 3 when
//   it failed, 1 on a usage or set-up error.
// save-crash-child --make-pdf BYTES SEED OUT
//   Writes a two-page PDF of about BYTES incompressible bytes.
//
// Its own program, so the crash tests never fork a threaded test binary.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "db/connection.h"
#include "db/pool.h"
#include "files/big_pdf.h"
#include "files/save.h"
#include "paths.h"
#include "pdf/pdfium_backend.h"
#include "pdf/qpdf.h"
#include "pdf/validate.h"

namespace {

namespace fs = std::filesystem;

// Dies inside the engine, as a crash of PDFium on a bad file would.
class DyingCounter final : public pdf::validate::PageCounter {
  public:
    explicit DyingCounter(pdf::pdfium_backend::PdfiumState engine) : engine_(std::move(engine)) {}
    Result<std::uint32_t> page_count(const fs::path& file,
                                     const std::optional<std::string>& password) const override {
        auto guard = engine_.lock();
        if (!guard) return std::move(guard).error();
        guard->api().load_document(file.c_str(), password ? password->c_str() : nullptr);
        ::raise(SIGKILL);
        return 0u;
    }

  private:
    pdf::pdfium_backend::PdfiumState engine_;
};

int make_pdf(const char* size, const char* seed, const char* out) {
    auto bytes = save_fixtures::big_pdf(std::strtoull(size, nullptr, 10), std::strtoull(seed, nullptr, 10));
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--make-pdf") return make_pdf(argv[2], argv[3], argv[4]);
    if (argc != 5) {
        std::cerr << "usage: save-crash-child ROOT TARGET BODY POINT\n";
        return 1;
    }
    const fs::path root = argv[1];
    const std::string point = argv[4];

    auto data_paths = paths::AppPaths::under(root);
    if (auto made = data_paths.ensure(); !made) {
        std::cerr << made.error().to_string() << "\n";
        return 1;
    }
    auto pool = db::open_database(data_paths.db);
    if (!pool) {
        std::cerr << pool.error().to_string() << "\n";
        return 1;
    }

    const fs::path build = SW_BUILD_DIR;
    auto load = pdf::pdfium_backend::init_pdfium(pdf::pdfium_backend::library_path(build));
    if (!load.engine) {
        std::cerr << load.error << "\n";
        return 1;
    }
    auto qpdf = pdf::qpdf::Qpdf::bundled(build);
    std::unique_ptr<pdf::validate::NativeValidator> validator;
    if (point == "pdfium") {
        validator = std::make_unique<pdf::validate::NativeValidator>(
            std::make_shared<const DyingCounter>(std::move(*load.engine)), qpdf);
    } else {
        validator = std::make_unique<pdf::validate::NativeValidator>(std::move(load.engine), qpdf);
    }

    std::ifstream in(argv[3], std::ios::binary);
    files::save::Bytes body((std::istreambuf_iterator<char>(in)), {});

    files::save::SaveOptions options;
    options.targetPath = argv[2];
    files::save::SaveHooks hooks;
    hooks.probe = [&point](std::string_view at) {
        if (at == point) ::raise(SIGKILL);
    };
    auto saved = files::save::save_pdf(**pool, data_paths, *validator, std::move(body), options, hooks);
    if (!saved) {
        std::cerr << saved.error().to_string() << "\n";
        return 3;
    }
    return 0;
}
