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
    pdf_rewrite_job(std::move(call), "x-text-block", pdf::text_block::read_text_block,
                    pdf::text_block::add_text_block);
}
void apply_overlay(app::Call call) {
    pdf_rewrite_job(std::move(call), "x-overlay", pdf::overlay::read_overlay_options,
                    pdf::overlay::apply_overlay);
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
