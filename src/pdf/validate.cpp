#include "pdf/validate.h"

namespace pdf::validate {

NativeValidator::NativeValidator(std::optional<pdfium_backend::PdfiumState> pdfium,
                                 std::optional<qpdf::Qpdf> qpdf)
    : pdfium_(std::move(pdfium)), qpdf_(std::move(qpdf)) {}

}  // namespace pdf::validate
