// Commands of the OCR text layer: the text layer built from the page's own
// recognition, and the native recogniser, which this platform lacks: its
// language list is empty and a run is refused, after the same checks the run
// would make.
#include "app/state.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "ocr/options.h"
#include "ocr/request.h"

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
            return ocr::engine_unavailable();
        }
        return AppError::general("OCRはWindowsでのみ使えます").with_message("native.ocr.windowsOnly");
    });
}

void append_ocr_text(app::Call call) {
    app::RawRequest& raw = call.args().request(1);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(ocr_binary_required()));
    auto validator = call.args().state(0).validator;
    auto message = std::make_shared<app::Bytes>(raw.body.take_bytes());
    std::move(call).run_job<app::Bytes>([validator, message]() -> Result<app::Bytes> {
        const auto* engine = validator ? validator->pdfium() : nullptr;
        const std::string_view view(reinterpret_cast<const char*>(message->data()), message->size());
        auto written = ocr::append_local_ocr(view, engine);
        if (!written) return std::move(written).error();
        return app::Bytes(written->begin(), written->end());
    });
}

}  // namespace commands
