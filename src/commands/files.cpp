// Commands of document files and version history.
#include <memory>

#include "app/option_header.h"
#include "app/state.h"
#include "base/local_path.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "db/pool.h"
#include "files/documents.h"
#include "files/history.h"
#include "files/recent.h"
#include "files/save.h"
#include "files/snapshot.h"

namespace commands {

namespace documents = files::documents;

namespace {

// The published state always holds the pool and the paths; a state made
// without them (tests of the dispatcher) gets an answer, not a crash.
Result<db::Pool*> pool_of(const app::AppState& state) {
    // The pointer is borrowed from the state, which must outlive its use. Callers write **pool:
    // the first star unwraps the result, the second follows the pointer.
    if (!state.pool) return AppError::pool("the database is not open");
    return state.pool.get();
}

// What a save needs from the state; a state made without it gets an answer.
Result<void> can_save(const app::AppState& state) {
    // The first missing part decides the error. The save jobs dereference all three without
    // testing them again, so this has to run before such a job starts.
    if (!state.pool) return AppError::pool("the database is not open");
    if (!state.paths) return AppError::general("the data folders are not set up");
    if (!state.validator) return AppError::general("the validator is not set up");
    return {};
}

}  // namespace

void read_pdf_file(app::Call call) {
    std::string path = std::move(call.args().text(0));
    // The path is moved out of the arguments before the call itself is moved into run_job, and the
    // job then owns it.
    std::move(call).run_job<app::Bytes>([path = std::move(path)] { return documents::read_pdf_file(path); });
}

void file_snapshot(app::Call call) {
    // Answered directly without a job, unlike read_pdf_file, which hands its reading to one.
    auto snap = documents::file_snapshot(call.args().text(0));
    if (!snap) return call.reply(Result<void>(std::move(snap).error()));
    call.reply(Result<app::Json>(files::snapshot::to_json(*snap)));
}

void save_pdf(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    app::RawRequest& raw = args.request(1);
    // The document must arrive as a binary body; its options travel separately in the
    // x-save-options header.
    if (!raw.body.is_bytes()) return call.reply(Result<void>(save_binary_required()));
    auto options =
        app::json_header<files::save::SaveOptions>(raw.headers, "x-save-options", files::save::read_options);
    if (!options) return call.reply(Result<void>(std::move(options).error()));
    // All refusals come before the body is taken, so a request with bad options or a path such as
    // "/a/notes.txt" ends without its bytes being moved.
    if (auto checked = base::require_pdf_path(options->targetPath); !checked)
        return call.reply(Result<void>(std::move(checked).error()));
    if (auto ready = can_save(*state); !ready) return call.reply(std::move(ready));
    // Shared, so the document's bytes are never copied on the way to the job.
    auto bytes = std::make_shared<app::Bytes>(raw.body.take_bytes());
    std::move(call).run_job<app::Json>([state, bytes, options = std::move(*options)]() -> Result<app::Json> {
        auto saved =
            files::save::save_pdf(*state->pool, *state->paths, *state->validator, std::move(*bytes), options);
        if (!saved) return std::move(saved).error();
        // The list of recent files is a convenience; the save stands.
        (void)files::recent::touch(*state->pool, options.targetPath, saved->pageCount);
        return files::save::to_json(*saved);
    });
}

void mark_opened(app::Call call) {
    auto& args = call.args();
    auto pool = pool_of(args.state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    // The number may be absent, and that absence is passed on instead of being replaced by a
    // default.
    call.reply(documents::mark_opened(**pool, args.text(1), args.optional_number(2)));
}

void list_recent(app::Call call) {
    auto pool = pool_of(call.args().state(0));
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    auto listed = files::recent::list(**pool);
    // The listing error is answered as it stands, so the page can tell a failed query from an
    // empty list.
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
    // Argument 1 goes on as the page sent it, with no path check at this level.
    auto listed = documents::list_versions(**pool, args.text(1));
    if (!listed) return call.reply(Result<void>(std::move(listed).error()));
    call.reply(Result<app::Json>(files::history::to_json(*listed)));
}

// A task without a blocking job: the version file is read inside the task.
void read_version_file(app::Call call) {
    auto& args = call.args();
    const auto& state = args.state(0);
    auto pool = pool_of(state);
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    // The version is looked up through the pool and read from the history folder, so both are
    // required. The pool is tested first and its error wins when both are missing.
    if (!state.paths) return call.reply(Result<void>(AppError::general("the data folders are not set up")));
    call.reply(documents::read_version_file(**pool, state.paths->history, args.text(1)));
}

void restore_version(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    std::string id = std::move(args.text(1));
    // get_version and read_version need the pool and the history folder, the save needs the
    // validator too. Testing them here means a restore that could not be saved is refused before
    // anything is read.
    if (auto ready = can_save(*state); !ready) return call.reply(std::move(ready));
    std::move(call).run_job<app::Json>([state, id = std::move(id)]() -> Result<app::Json> {
        // Looked up inside the job, so an unknown id is reported as the job's error and nothing
        // has been written by then.
        auto version = files::history::get_version(*state->pool, id);
        if (!version) return std::move(version).error();
        // Read before the save: its backup and pruning may touch this version.
        auto bytes = files::history::read_version(*state->pool, state->paths->history, *version);
        if (!bytes) return std::move(bytes).error();
        files::save::SaveOptions options;
        // The page sends only an id; the file written is the one recorded with the version, not a
        // path from the request.
        options.targetPath = version->file_path;
        // Unlike save_pdf, where the options come from the header, force and the reason are fixed
        // here and the page cannot change them.
        options.force = true;
        options.reason = "before_restore";
        auto saved =
            files::save::save_pdf(*state->pool, *state->paths, *state->validator, std::move(*bytes), options);
        if (!saved) return std::move(saved).error();
        return files::save::to_json(*saved);
    });
}

void delete_version(app::Call call) {
    auto& args = call.args();
    const auto& state = args.state(0);
    auto pool = pool_of(state);
    if (!pool) return call.reply(Result<void>(std::move(pool).error()));
    // Deleting takes the folder as well as the pool, so a state without folders is refused before
    // the history is touched.
    if (!state.paths) return call.reply(Result<void>(AppError::general("the data folders are not set up")));
    call.reply(files::history::delete_version(**pool, state.paths->history, args.text(1)));
}

void take_job_output(app::Call call) {
    auto& args = call.args();
    // A reference into the state, not a copy; it is used only within this call, while the
    // arguments still hold the state.
    const auto& paths = args.state(0).paths;
    if (!paths) return call.reply(Result<void>(AppError::general("the data folders are not set up")));
    // The jobs folder comes from the state and only argument 1 from the page. The pool is not
    // needed, so this works without an open database.
    call.reply(documents::take_job_output(paths->jobs, args.text(1)));
}

}  // namespace commands
