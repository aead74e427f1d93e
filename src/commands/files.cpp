// Commands of document files and version history.
#include "app/state.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "files/documents.h"
#include "files/history.h"
#include "files/recent.h"
#include "files/snapshot.h"

namespace commands {

namespace documents = files::documents;

namespace {

// The published state always holds the pool and the paths; a state made
// without them (tests of the dispatcher) gets an answer, not a crash.
Result<db::Pool*> pool_of(const app::AppState& state) {
    if (!state.pool) return AppError::pool("the database is not open");
    return state.pool.get();
}

}  // namespace

void read_pdf_file(app::Call call) {
    std::string path = std::move(call.args().text(0));
    std::move(call).run_job<app::Bytes>([path = std::move(path)] { return documents::read_pdf_file(path); });
}

void file_snapshot(app::Call call) {
    auto snap = documents::file_snapshot(call.args().text(0));
    if (!snap) return call.reply(Result<void>(std::move(snap).error()));
    call.reply(Result<app::Json>(files::snapshot::to_json(*snap)));
}

void save_pdf(app::Call call) { raw_stub(std::move(call), 1, save_binary_required(), "x-save-options", true); }

void mark_opened(app::Call call) {
    auto& args = call.args();
    auto pool = pool_of(args.state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    call.reply(documents::mark_opened(**pool, args.text(1), args.optional_number(2)));
}

void list_recent(app::Call call) {
    auto pool = pool_of(call.args().state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    auto listed = files::recent::list(**pool);
    if (!listed) return call.reply(Result<void>(std::move(listed).error()));
    call.reply(Result<app::Json>(files::recent::to_json(*listed)));
}

void remove_recent(app::Call call) {
    auto& args = call.args();
    auto pool = pool_of(args.state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    call.reply(files::recent::remove(**pool, args.text(1)));
}

void list_versions(app::Call call) {
    auto& args = call.args();
    auto pool = pool_of(args.state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    auto listed = documents::list_versions(**pool, args.text(1));
    if (!listed) return call.reply(Result<void>(std::move(listed).error()));
    call.reply(Result<app::Json>(files::history::to_json(*listed)));
}

// A task without a blocking job: the version file is read inside the task.
void read_version_file(app::Call call) {
    auto& args = call.args();
    auto pool = pool_of(args.state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    call.reply(documents::read_version_file(**pool, args.text(1)));
}

void restore_version(app::Call call) { job_stub(std::move(call)); }

void delete_version(app::Call call) {
    auto& args = call.args();
    auto pool = pool_of(args.state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    call.reply(files::history::delete_version(**pool, args.text(1)));
}

void take_job_output(app::Call call) {
    auto& args = call.args();
    const auto& paths = args.state(0).paths;
    if (!paths) return call.reply(Result<void>(AppError::general("the data folders are not set up")));
    call.reply(documents::take_job_output(paths->jobs, args.text(1)));
}

}  // namespace commands
