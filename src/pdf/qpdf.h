// The bundled qpdf program: where it is, and one run of it. A run hands qpdf
// its arguments through an argument file (they may hold passwords, which must
// not show in the process list), reads both output streams on their own
// threads so qpdf never stalls on a full pipe, and stops a run that takes too
// long.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace pdf::qpdf {

// A successful run: both streams decoded as UTF-8 (bad bytes become U+FFFD);
// `warnings` when qpdf ended with status 3.
struct QpdfOutput {
    std::string stdout;
    std::string stderr;
    bool warnings = false;
};

// The temporary file holding one run's arguments, one per line. It is
// created new (never reused or followed through a link), readable only by
// us, and deleted when its owner goes, in every outcome.
class ArgFile {
  public:
    // `$TMPDIR/com.sorrelwick.desktop-qpdf-<uuid>.args` holding `text`.
    static Result<ArgFile> create(std::string_view text);

    ArgFile(ArgFile&& other) noexcept;
    ArgFile& operator=(ArgFile&&) = delete;
    ~ArgFile();
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit ArgFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

inline constexpr std::string_view kArgFilePrefix = "com.sorrelwick.desktop-qpdf-";

class Qpdf {
  public:
    // A damaged PDF must not hold a worker for ever.
    static constexpr std::chrono::milliseconds kDefaultLimit{300'000};

    explicit Qpdf(std::filesystem::path program, std::chrono::milliseconds limit = kDefaultLimit);

    // `resources/linux/qpdf/bin/qpdf` inside the resource directory, when
    // that names a regular file (a symbolic link to one counts).
    static std::optional<Qpdf> bundled(const std::filesystem::path& resource_dir);

    const std::filesystem::path& path() const { return program_; }

    // Runs qpdf with these arguments and waits for it (blocking: callers use
    // the pool for blocking jobs). Status 0 and 3 succeed; anything else, a
    // signal or the time limit is a sidecar error.
    Result<QpdfOutput> run(const std::vector<std::string>& args) const;

    // `--check`, `--password=<password>` when one is given, the file.
    Result<QpdfOutput> check(const std::filesystem::path& file,
                             const std::optional<std::string>& password) const;

  private:
    std::filesystem::path program_;
    std::chrono::milliseconds limit_;
};

// Unicode white space trimmed at both ends of a UTF-8 text.
std::string_view trim(std::string_view text);

// A file path as one qpdf argument: a relative path that would read as an
// option (or an argument file) gets "./" in front.
std::string file_argument(const std::filesystem::path& file);

}  // namespace pdf::qpdf
