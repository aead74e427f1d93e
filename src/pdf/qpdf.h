// The bundled qpdf program: where it is, and how one run of it is made.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace pdf::qpdf {

class Qpdf {
public:
    // A damaged PDF must not hold a worker for ever.
    static constexpr std::chrono::milliseconds kDefaultLimit{300'000};

    explicit Qpdf(std::filesystem::path program, std::chrono::milliseconds limit = kDefaultLimit);

    // `resources/linux/qpdf/bin/qpdf` inside the resource directory, when
    // that names a regular file (a symbolic link to one counts).
    static std::optional<Qpdf> bundled(const std::filesystem::path& resource_dir);

    const std::filesystem::path& path() const { return program_; }

private:
    std::filesystem::path program_;
    std::chrono::milliseconds limit_;
};

}  // namespace pdf::qpdf
