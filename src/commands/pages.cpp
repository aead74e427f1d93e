// Commands of page operations and page content.
#include <memory>
#include <string>
#include <vector>

#include "app/option_header.h"
#include "app/state.h"
#include "base/local_path.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "files/jobs.h"
#include "pdf/doc_info.h"
#include "pdf/image_pdf.h"
#include "pdf/overlay.h"
#include "pdf/page_ops.h"
#include "pdf/text_block.h"
#include "text/unicode.h"

namespace commands {

namespace {

// Answered before a job is started, by the commands here that write into the jobs folder.
AppError not_set_up() {
    return AppError::general("the data folders are not set up");
}

}  // namespace

// Every path is checked before any file is read; the images are then read
// one at a time on the blocking pool and the document waits in `jobs` for
// take_job_output.
void images_to_pdf(app::Call call) {
    auto& args = call.args();
    // The job captures this handle, since it still uses the state after this function has
    // returned.
    auto state = args.state_handle(0);
    // Moved out of the arguments, so argument 1 must not be read again below. The check loop and
    // the job share this one list.
    auto paths = std::make_shared<std::vector<std::string>>(std::move(args.text_list(1)));
    const bool keep = args.optional_flag(2).value_or(false);
    for (const auto& path : *paths) {
        if (auto checked = base::check_local_path(path); !checked)
            return call.reply(Result<void>(std::move(checked).error()));
        if (!pdf::image_pdf::is_image(path))
            return call.reply(Result<void>(AppError::general("画像のファイルではありません：" + path)));
    }
    // Tested here because the job dereferences `paths` without looking again.
    if (!state->paths) return call.reply(Result<void>(not_set_up()));
    std::move(call).run_job<app::Json>([state, paths, keep]() -> Result<app::Json> {
        auto made = pdf::image_pdf::images_to_pdf(*paths);
        if (!made) return std::move(made).error();
        const std::string token = files::jobs::new_id();
        // The token is the file name without its extension: a token "a1" stands for "a1.pdf" in
        // the jobs folder. The token is handed out only after the write has succeeded.
        const auto output = state->paths->jobs / (token + ".pdf");
        if (auto written = pdf::page_ops::write_private_file(output, made->bytes); !written)
            return std::move(written).error();
        app::Json reply;
        reply["token"] = token;
        reply["report"] = pdf::image_pdf::to_json(made->report);
        // The key is present in both cases, with null unless the caller asked to keep the path. A
        // Linux path may hold bytes that are not UTF-8, which a JSON string may not, hence the
        // decoding and encoding again.
        reply["path"] =
            keep ? app::Json(text::encode_utf8(text::decode_utf8(output.string()))) : app::Json(nullptr);
        return reply;
    });
}

// DocuWorks needs the converter of another platform: the path is not looked
// at, the answer is always the same refusal.
void docuworks_convert(app::Call call) {
    call.reply(Result<void>(AppError::general("DocuWorks文書の変換はWindows版で利用できます。"
                                              "PDFに変換してから開いてください。")
                                .with_message("native.docuworks.windowsOnly")));
}

void add_text_block(app::Call call) {
    // The reader and the service belong together: what the reader makes of the header is passed as
    // the service's second argument. The body check, the job and the error replies all come from
    // pdf_rewrite_job.
    pdf_rewrite_job(std::move(call), "x-text-block", pdf::text_block::read_text_block,
                    pdf::text_block::add_text_block);
}
void apply_overlay(app::Call call) {
    pdf_rewrite_job(std::move(call), "x-overlay", pdf::overlay::read_overlay_options,
                    pdf::overlay::apply_overlay);
}
void pdf_info(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    auto path = base::require_pdf_path(args.text(1));
    if (!path) return call.reply(Result<void>(std::move(path).error()));
    // The job dereferences the validator unchecked, so a missing one has to be refused here.
    if (!state->validator) return call.reply(Result<void>(AppError::general("the validator is not set up")));
    std::move(call).run_job<app::Json>([state, path = std::move(*path)]() -> Result<app::Json> {
        auto info = pdf::doc_info::pdf_info(*state->validator, path);
        if (!info) return std::move(info).error();
        return pdf::doc_info::to_json(*info);
    });
}
void page_geometry(app::Call call) {
    raw_stub(std::move(call), 1, pdf_binary_unkeyed(), "x-page-geometry", true);
}
void store_page_clip(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    app::RawRequest& raw = args.request(1);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(pdf_binary_unkeyed()));
    // This looks at the bytes while they are still in the request, so it has to come before
    // take_bytes below empties the body.
    if (!pdf::doc_info::looks_like_pdf(raw.body.bytes_value()))
        return call.reply(Result<void>(AppError::general("コピーしたページがPDFではありません")));
    if (!state->paths) return call.reply(Result<void>(not_set_up()));
    auto bytes = std::make_shared<app::Bytes>(raw.body.take_bytes());
    // The closure shares the bytes through a pointer, so copying the closure does not copy the
    // PDF.
    std::move(call).run_job<std::string>([state, bytes]() -> Result<std::string> {
        auto stored = pdf::doc_info::store_page_clip(state->paths->jobs, files::jobs::new_id(), *bytes);
        if (!stored) return std::move(stored).error();
        return stored->string();
    });
}

void apply_page_ops(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    app::RawRequest& raw = args.request(1);
    // The first failing check decides the answer: body, option header, qpdf, then data folders.
    // Nothing is written to disk before all four have passed.
    if (!raw.body.is_bytes()) return call.reply(Result<void>(pdf_binary_required()));
    auto request = app::json_header<pdf::page_ops::PageOpsRequest>(raw.headers, "x-page-ops",
                                                                   pdf::page_ops::read_request);
    if (!request) return call.reply(Result<void>(std::move(request).error()));
    // A plain pointer obtained from the validator. The job captures `state` as well, so the
    // validator's owner is still held while qpdf runs.
    const pdf::qpdf::Qpdf* qpdf = state->validator ? state->validator->qpdf() : nullptr;
    if (!qpdf) return call.reply(Result<void>(pdf::page_ops::qpdf_not_found()));
    if (!state->paths) return call.reply(Result<void>(not_set_up()));
    auto bytes = std::make_shared<app::Bytes>(raw.body.take_bytes());
    std::move(call).run_job<app::Bytes>(
        [state, qpdf, bytes, request = std::move(*request)]() -> Result<app::Bytes> {
            // The guard only remembers the folder's name and does not create it. It is a named
            // local so that the folder lasts until compose has returned its result; a temporary
            // would remove it before compose starts. The fresh id keeps two runs from sharing a
            // folder.
            WorkDirGuard workdir(state->paths->jobs, "pages-" + files::jobs::new_id());
            return pdf::page_ops::compose(*qpdf, workdir.path(), *bytes, request);
        });
}

}  // namespace commands
