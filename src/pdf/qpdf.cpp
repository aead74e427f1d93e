#include "pdf/qpdf.h"

namespace pdf::qpdf {

Qpdf::Qpdf(std::filesystem::path program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

std::optional<Qpdf> Qpdf::bundled(const std::filesystem::path& resource_dir) {
    std::error_code ec;
    auto program = std::filesystem::absolute(resource_dir / "resources" / "linux" / "qpdf" / "bin" / "qpdf", ec);
    if (ec) return std::nullopt;
    // status() follows symbolic links: a link to the system's qpdf counts.
    if (!std::filesystem::is_regular_file(std::filesystem::status(program, ec)) || ec) return std::nullopt;
    return Qpdf(std::move(program));
}

}  // namespace pdf::qpdf
