// Commands of page operations and page content.
#include "commands/commands.h"
#include "commands/support.h"
#include "pdf/overlay.h"
#include "pdf/text_block.h"

namespace commands {

void images_to_pdf(app::Call call) {
    job_stub(std::move(call));
}

// DocuWorks needs the converter of another platform: the path is not looked
// at, the answer is always the same refusal.
void docuworks_convert(app::Call call) {
    call.reply(Result<void>(AppError::general("DocuWorks文書の変換はWindows版で利用できます。"
                                              "PDFに変換してから開いてください。")
                                .with_message("native.docuworks.windowsOnly")));
}

void add_text_block(app::Call call) {
    app::RawRequest& raw = call.args().request(0);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(pdf_binary_required()));
    auto block = app::json_header(raw.headers, "x-text-block", pdf::text_block::read_text_block);
    if (!block) return call.reply(Result<void>(std::move(block).error()));
    auto bytes = std::make_shared<app::Bytes>(raw.body.take_bytes());
    std::move(call).run_job<app::Bytes>([bytes, block = std::move(*block)]() -> Result<app::Bytes> {
        auto written = pdf::text_block::add_text_block(std::string(bytes->begin(), bytes->end()), block);
        if (!written) return std::move(written).error();
        return app::Bytes(written->begin(), written->end());
    });
}
void apply_overlay(app::Call call) {
    app::RawRequest& raw = call.args().request(0);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(pdf_binary_required()));
    auto options = app::json_header(raw.headers, "x-overlay", pdf::overlay::read_overlay_options);
    if (!options) return call.reply(Result<void>(std::move(options).error()));
    auto bytes = std::make_shared<app::Bytes>(raw.body.take_bytes());
    std::move(call).run_job<app::Bytes>([bytes, options = std::move(*options)]() -> Result<app::Bytes> {
        auto written = pdf::overlay::apply_overlay(std::string(bytes->begin(), bytes->end()), options);
        if (!written) return std::move(written).error();
        return app::Bytes(written->begin(), written->end());
    });
}
void pdf_info(app::Call call) {
    job_stub(std::move(call));
}
void page_geometry(app::Call call) {
    raw_stub(std::move(call), 1, pdf_binary_unkeyed(), "x-page-geometry", true);
}
void store_page_clip(app::Call call) {
    raw_stub(std::move(call), 1, pdf_binary_unkeyed(), "", true);
}
void apply_page_ops(app::Call call) {
    raw_stub(std::move(call), 1, pdf_binary_required(), "x-page-ops", true);
}

}  // namespace commands
