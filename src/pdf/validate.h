// The check every file passes before it replaces a user's document: is it a
// readable PDF, and how many pages has it? PDFium and qpdf each give a count;
// either engine may be missing.
#pragma once

#include <optional>

#include "pdf/pdfium_backend.h"
#include "pdf/qpdf.h"

namespace pdf::validate {

class NativeValidator {
public:
    NativeValidator(std::optional<pdfium_backend::PdfiumState> pdfium, std::optional<qpdf::Qpdf> qpdf);

    // The engines found at start-up (the health check reads only whether
    // they are there; page geometry, thumbnails and OCR lock the engine).
    const pdfium_backend::PdfiumState* pdfium() const { return pdfium_ ? &*pdfium_ : nullptr; }
    const qpdf::Qpdf* qpdf() const { return qpdf_ ? &*qpdf_ : nullptr; }
    bool pdfium_ready() const { return pdfium_.has_value(); }
    bool qpdf_ready() const { return qpdf_.has_value(); }

private:
    std::optional<pdfium_backend::PdfiumState> pdfium_;
    std::optional<qpdf::Qpdf> qpdf_;
};

}  // namespace pdf::validate
