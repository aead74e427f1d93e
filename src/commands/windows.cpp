// Commands of windows and system integration.
#include "commands/commands.h"
#include "commands/support.h"

namespace commands {

// A JSON body counts as an empty document, so there is no refusal here.
void open_doc_window(app::Call call) {
    app::RawRequest& raw = call.args().request(3);
    auto meta = app::json_header(raw.headers, "x-window-meta", any_object);
    if (!meta) return call.reply(Result<void>(std::move(meta).error()));
    stub(std::move(call));
}

void other_window_count(app::Call call) {
    stub(std::move(call));
}
void take_handoff(app::Call call) {
    stub(std::move(call));
}
void finish_handoff(app::Call call) {
    stub(std::move(call));
}
void prepare_print(app::Call call) {
    raw_stub(std::move(call), 0, pdf_binary_required(), "", true);
}
void open_print_preview(app::Call call) {
    raw_stub(std::move(call), 1, print_pdf_required(), "", true);
}

// No clipboard images on this platform: a picture is refused, and the
// clipboard never holds one.
void clipboard_set_image(app::Call call) {
    if (!call.args().request(0).body.is_bytes()) return call.reply(Result<void>(image_binary_required()));
    std::move(call).run_job<void>([]() -> Result<void> {
        return AppError::general("この環境ではクリップボードに画像を入れられません");
    });
}

void clipboard_image(app::Call call) {
    std::move(call).run_job<app::Bytes>([]() -> Result<app::Bytes> { return app::Bytes{}; });
}

void open_web_link(app::Call call) {
    stub(std::move(call));
}

}  // namespace commands
