// Commands of the desk file browser.
#include "app/local_path.h"
#include "commands/commands.h"
#include "commands/support.h"

namespace commands {

namespace {

// This platform has no recycle bin the program may use.
Result<void> move_to_recycle_bin(const std::string&) {
    return AppError::general("未対応").with_message("native.desk.unsupported");
}

}  // namespace

Result<void> desk_trash(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto checked = app::check_local_path(path);
        if (!checked) return std::move(checked).error();
        if (auto moved = move_to_recycle_bin(*checked); !moved) return moved;
    }
    return {};
}

void desk_known_folders(app::Call call) {
    job_stub(std::move(call));
}
void desk_list(app::Call call) {
    job_stub(std::move(call));
}
void desk_thumbnail(app::Call call) {
    job_stub(std::move(call));
}
void desk_rename(app::Call call) {
    stub(std::move(call));
}
void desk_move(app::Call call) {
    stub(std::move(call));
}
void desk_import(app::Call call) {
    job_stub(std::move(call));
}
void desk_create_folder(app::Call call) {
    stub(std::move(call));
}
void desk_trash(app::Call call) {
    call.reply(desk_trash(call.args().text_list(0)));
}
void desk_merge(app::Call call) {
    job_stub(std::move(call));
}
void desk_open_folder(app::Call call) {
    job_stub(std::move(call));
}

}  // namespace commands
