/*
 * Supplies the command entries with their refusals, their placeholder answers and the clean-up of
 * a job's folder. raw_stub takes a call through the body check and the option header, then ends it
 * either at once or through job_stub. The guard's destructor deletes one named entry below the
 * jobs folder.
 */
#include "commands/support.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/option_header.h"
#include "app/sweep.h"
#include "base/json_strict.h"

namespace commands {

AppError not_built() {
    return AppError::general("未実装");
}

// Passed to json_header as the reader in raw_stub. An array or a plain value is refused, and an
// object comes back unchanged.
Result<app::Json> any_object(const app::Json& value) {
    if (auto checked = base::json::expect_object(value); !checked) return std::move(checked).error();
    return value;
}

AppError save_binary_required() {
    return AppError::general("保存データはバイナリで送ってください")
        .with_message("native.command.saveBinaryRequired");
}
AppError pdf_binary_required() {
    return AppError::general("PDFはバイナリで送ってください")
        .with_message("native.command.pdfBinaryRequired");
}
AppError print_pdf_required() {
    return AppError::general("印刷用PDFが必要です").with_message("native.print.pdfRequired");
}
AppError pdf_binary_unkeyed() {
    return AppError::general("PDFはバイナリで送ってください");
}
AppError image_binary_required() {
    return AppError::general("画像はバイナリで送ってください");
}
AppError ocr_binary_required() {
    return AppError::general("Expected OCR binary payload");
}

void raw_stub(app::Call call, std::size_t request_index, AppError refusal, std::string_view header,
              bool job) {
    app::RawRequest& raw = call.args().request(request_index);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(std::move(refusal)));
    // An empty header name means that the command takes no options.
    if (!header.empty()) {
        auto options = app::json_header(raw.headers, header, any_object);
        if (!options) return call.reply(Result<void>(std::move(options).error()));
    }
    if (job) return job_stub(std::move(call));
    call.reply(Result<void>(not_built()));
}

void stub(app::Call call) {
    call.reply(Result<void>(not_built()));
}

void job_stub(app::Call call) {
    std::move(call).run_job<void>([]() -> Result<void> { return not_built(); });
}

WorkDirGuard::~WorkDirGuard() {
    // The entry is removed by name relative to this descriptor. O_DIRECTORY makes the open fail on
    // anything but a folder.
    int fd = ::open(jobs_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)app::sweep::remove_entry(fd, name_, true);
    ::close(fd);
}

}  // namespace commands
