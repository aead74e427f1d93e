// Commands of windows and system integration.
#include "commands/commands.h"
#include "commands/support.h"
#include "windows/open_doc_window.h"

namespace commands {

// A JSON body counts as an empty document: the target opens it by path.
void open_doc_window(app::Call call) {
    app::AppHandle& app = call.args().app(0);
    const std::string source = call.args().window(1).label;
    auto registry = call.args().windows(2);
    app::RawRequest& raw = call.args().request(3);
    std::vector<std::uint8_t> pdf;
    if (raw.body.is_bytes()) pdf = raw.body.take_bytes();
    windows::MoveHooks hooks;
    // The event carries a null payload: it is only a signal to the window with that label.
    hooks.tell = [&app](const std::string& label) { app.emit_to(label, "sw-handoff", nullptr); };
    // The answer comes from the callback, so the callback keeps its own copy of the responder
    // instead of the call.
    const app::Responder responder = call.responder();
    windows::open_doc_window(
        app.shell(), std::move(registry), {source, std::move(pdf), raw.headers}, std::move(hooks),
        [responder](Result<windows::Opened> opened) {
            // The cast gives both ways out of the lambda the return type void.
            if (!opened) return (void)responder.reject(std::move(opened).error());
            responder.answer_json(app::Json{{"label", opened->label}, {"merged", opened->merged}});
        });
}

void other_window_count(app::Call call) {
    windows::AppHandle* shell = call.args().app(0).shell();
    // Without a shell there are no windows to count, and the answer is 0 rather than an error.
    const std::size_t others = shell ? windows::other_window_count(*shell, call.args().window(1).label) : 0;
    call.reply(Result<std::uint64_t>(others));
}

void take_handoff(app::Call call) {
    // The key is the calling window's own label, so a window can take only what is filed under its
    // own name. Finding nothing is not an error: the reply is then empty bytes.
    auto taken = call.args().windows(1)->take_handoff(call.args().window(0).label);
    call.reply(Result<app::Bytes>(taken ? windows::frame_handoff(*taken) : app::Bytes{}));
}

void finish_handoff(app::Call call) {
    // A reference into the call's arguments, so it is used up before the reply is made.
    const std::string& label = call.args().window(0).label;
    bool told = call.args().windows(1)->finish_handoff(label, call.args().text(2), call.args().flag(3));
    call.reply(Result<bool>(told));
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
    // Checked before the job starts, so a JSON body gets the refusal about binary data and not the
    // one about the platform.
    if (!call.args().request(0).body.is_bytes()) return call.reply(Result<void>(image_binary_required()));
    std::move(call).run_job<void>([]() -> Result<void> {
        return AppError::general("この環境ではクリップボードに画像を入れられません");
    });
}

void clipboard_image(app::Call call) {
    // Empty bytes, not an error, stand for a clipboard without a picture.
    std::move(call).run_job<app::Bytes>([]() -> Result<app::Bytes> { return app::Bytes{}; });
}

void open_web_link(app::Call call) {
    stub(std::move(call));
}

}  // namespace commands
