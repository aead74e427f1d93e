// Commands of the OCR text layer. This platform has no native recogniser:
// the language list is empty and a native run is refused, after the same
// checks the run would make.
#include "app/state.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "ocr/options.h"

namespace commands {

void ocr_languages(app::Call call) {
    call.reply(Result<std::vector<std::string>>(std::vector<std::string>{}));
}

void ocr_document(app::Call call) {
    app::RawRequest& raw = call.args().request(3);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(pdf_binary_required()));
    auto options = app::json_header(raw.headers, "x-ocr-options", ocr::read_ocr_options);
    if (!options) return call.reply(Result<void>(std::move(options).error()));
    auto validator = call.args().state(2).validator;
    std::move(call).run_job<app::Json>([validator]() -> Result<app::Json> {
        if (!validator || !validator->pdfium_ready()) {
            return AppError::pdf("PDFiumを読み込めていません").with_message("native.pdf.engineUnavailable");
        }
        return AppError::general("OCRはWindowsでのみ使えます").with_message("native.ocr.windowsOnly");
    });
}

void append_ocr_text(app::Call call) {
    raw_stub(std::move(call), 1, ocr_binary_required(), "", true);
}

}  // namespace commands
