// The check every file passes before it replaces a user's document: is it a
// readable PDF, and how many pages has it? qpdf checks the structure and
// counts; PDFium counts again. Either engine may be missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "pdf/pdfium_backend.h"
#include "pdf/qpdf.h"

namespace pdf::validate {

struct Validation {
    std::uint32_t pages = 0;
    bool warnings = false;  // qpdf's check ended with warnings (status 3)
};

// What the save calls; tests may plug in another implementation.
class PdfValidator {
  public:
    virtual ~PdfValidator() = default;
    virtual Result<Validation> validate(const std::filesystem::path& file,
                                        const std::optional<std::string>& password) const = 0;
};

// How the validator reaches PDFium, so that tests can count pages without it.
class PageCounter {
  public:
    virtual ~PageCounter() = default;
    virtual Result<std::uint32_t> page_count(const std::filesystem::path& file,
                                             const std::optional<std::string>& password) const = 0;
};

// qpdf's `--show-npages` answer: white space trimmed, one optional "+", then
// decimal digits that fit 32 bits; anything else is no count.
std::optional<std::uint32_t> parse_page_count(std::string_view text);

// What qpdf said: its check's warnings and its count, when readable.
struct QpdfAnswer {
    bool warnings = false;
    std::optional<std::uint32_t> pages;
};

// The decision once the present engines have answered without an error:
// absent `qpdf` / `pdfium_pages` mean that engine is missing.
Result<Validation> judge(const std::optional<QpdfAnswer>& qpdf, std::optional<std::uint32_t> pdfium_pages);

class NativeValidator final : public PdfValidator {
  public:
    NativeValidator(std::optional<pdfium_backend::PdfiumState> pdfium, std::optional<qpdf::Qpdf> qpdf);
    // Any page counter in PDFium's place (tests).
    NativeValidator(std::shared_ptr<const PageCounter> pages, std::optional<qpdf::Qpdf> qpdf);

    Result<Validation> validate(const std::filesystem::path& file,
                                const std::optional<std::string>& password) const override;

    // The engines found at start-up. The health check reads only whether they
    // are there; page geometry, thumbnails and OCR lock the PDFium engine.
    const pdfium_backend::PdfiumState* pdfium() const;
    const qpdf::Qpdf* qpdf() const { return qpdf_ ? &*qpdf_ : nullptr; }
    bool pdfium_ready() const { return pages_ != nullptr; }
    bool qpdf_ready() const { return qpdf_.has_value(); }

  private:
    class EngineCounter;
    std::shared_ptr<const EngineCounter> engine_;
    std::shared_ptr<const PageCounter> pages_;  // the engine, or a stand-in
    std::optional<qpdf::Qpdf> qpdf_;
};

}  // namespace pdf::validate
