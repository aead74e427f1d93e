// Shared pieces of the command entries: the answer of a service that is not
// built yet, and the body and header steps of the raw-request commands.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatch.h"
#include "app/option_header.h"
#include "error.h"

namespace commands {

// General "未実装": what a service answers until its subsystem provides it.
AppError not_built();

// The option reader of a service that is not built yet: any JSON object.
Result<app::Json> any_object(const app::Json& value);

// Refusals of a raw-request command whose body came as JSON.
AppError save_binary_required();
AppError pdf_binary_required();
AppError print_pdf_required();
AppError pdf_binary_unkeyed();
AppError image_binary_required();
AppError ocr_binary_required();

// A raw-request command whose service is not built yet, in the order every
// raw command keeps: the body must be bytes (else `refusal`), then the option
// header is read when one is named, then the service runs; here it answers
// "未実装". `job` runs the service on the blocking pool, as the command will.
void raw_stub(app::Call call, std::size_t request_index, AppError refusal, std::string_view header, bool job);

// A command with keyed or injected arguments only whose service is not built.
void stub(app::Call call);
void job_stub(app::Call call);

// A raw-request command that rewrites the PDF it receives: the body must be
// bytes ("PDFはバイナリで送ってください"), the option header is read with
// `reader`, and `service` (PDF bytes, options) -> Result<std::string> runs on
// the blocking pool; its bytes are the answer.
template <class Reader, class Service>
void pdf_rewrite_job(app::Call call, std::string_view header, Reader reader, Service service) {
    app::RawRequest& raw = call.args().request(0);
    if (!raw.body.is_bytes()) return call.reply(Result<void>(pdf_binary_required()));
    auto options = app::json_header(raw.headers, header, reader);
    if (!options) return call.reply(Result<void>(std::move(options).error()));
    auto bytes = std::make_shared<app::Bytes>(raw.body.take_bytes());
    std::move(call).run_job<app::Bytes>(
        [bytes, service, options = std::move(*options)]() -> Result<app::Bytes> {
            auto written = service(std::string(bytes->begin(), bytes->end()), options);
            if (!written) return std::move(written).error();
            return app::Bytes(written->begin(), written->end());
        });
}

// Removes one operation's folder in `jobs` when it goes, whatever the
// outcome; the removal follows no link, and a failure of it is ignored (the
// start-up sweep catches what is left).
class WorkDirGuard {
  public:
    WorkDirGuard(std::filesystem::path jobs, std::string name)
        : jobs_(std::move(jobs)), name_(std::move(name)) {}
    WorkDirGuard(const WorkDirGuard&) = delete;
    WorkDirGuard& operator=(const WorkDirGuard&) = delete;
    ~WorkDirGuard();
    std::filesystem::path path() const { return jobs_ / name_; }

  private:
    std::filesystem::path jobs_;
    std::string name_;
};

}  // namespace commands
