// Commands of the desk file browser.
#include <sys/stat.h>

#include <memory>

#include "app/state.h"
#include "base/local_path.h"
#include "commands/commands.h"
#include "commands/support.h"
#include "desk/desk_net.h"
#include "desk/known_folders.h"
#include "desk/list.h"
#include "desk/names.h"
#include "desk/ops.h"
#include "desk/thumbnail.h"
#include "files/jobs.h"
#include "files/save.h"
#include "pdf/image_pdf.h"
#include "pdf/page_ops.h"

namespace commands {

namespace {

// This platform has no recycle bin the program may use.
Result<void> move_to_recycle_bin(const std::string&) {
    // Fails for every path, so desk_trash can succeed only for an empty list.
    return AppError::general("未対応").with_message("native.desk.unsupported");
}

AppError not_set_up() {
    return AppError::general("the data folders are not set up");
}

// stat follows links, so a link to a folder counts as one. Any stat failure, such as a missing
// path or no access, answers false.
bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks the folder, then path after path: the check and `op` into the
// folder. The first failure ends it; what was done before it stays done.
template <class T, class Op>
Result<std::vector<T>> each_into(const std::vector<std::string>& paths, const std::string& folder, Op op) {
    // Tested before the loop, so a bad folder fails the call even when the list of paths is empty,
    // and nothing has been moved or imported by then.
    if (auto checked = base::check_local_path(folder); !checked) return std::move(checked).error();
    std::vector<T> done;
    for (const std::string& path : paths) {
        // Each path is checked just before its own turn, not all up front. With a good, a bad and
        // a good path, the first is handled, the second ends the call and the third is never
        // reached.
        if (auto checked = base::check_local_path(path); !checked) return std::move(checked).error();
        auto one = op(path, folder);
        if (!one) return std::move(one).error();
        done.push_back(std::move(one).value());
    }
    return done;
}

}  // namespace

Result<void> desk_trash(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto checked = base::check_local_path(path);
        if (!checked) return std::move(checked).error();
        // The check runs first, so an unusable path is reported as invalidPath rather than as
        // unsupported. The first path that passes the check ends the loop with the unsupported
        // error.
        if (auto moved = move_to_recycle_bin(*checked); !moved) return moved;
    }
    return {};
}

Result<std::vector<std::string>> desk_move(const std::vector<std::string>& paths, const std::string& folder) {
    return each_into<std::string>(paths, folder, [](const std::string& path, const std::string& into) {
        return desk::move_into(path, into);
    });
}

void desk_known_folders(app::Call call) {
    // Runs as a job and turns any exception into an empty array, so the page gets a list either
    // way.
    std::move(call).run_job<app::Json>([]() -> Result<app::Json> {
        // A listing that fails shows no places rather than an error.
        try {
            return desk::to_json(desk::known_folders());
        } catch (...) {
            return app::Json::array();
        }
    });
}

void desk_list(app::Call call) {
    std::string path = std::move(call.args().text(0));
    // Asked before the local-path check, which wants a leading "/" and would refuse a text that
    // begins with a backslash. A server root lists its shares, anything else a folder.
    if (auto server = desk::server_root(path)) {
        return std::move(call).run_job<app::Json>([server = *server]() -> Result<app::Json> {
            auto shares = desk::list_shares(server);
            if (!shares) return std::move(shares).error();
            return desk::to_json(*shares);
        });
    }
    auto checked = base::check_local_path(path);
    if (!checked) return call.reply(Result<void>(std::move(checked).error()));
    // The check is answered at once, but the listing reads the disk and so goes to a job. The job
    // owns the path, because the call is moved away here.
    std::move(call).run_job<app::Json>([path = std::move(*checked)]() -> Result<app::Json> {
        auto entries = desk::list_folder(path);
        if (!entries) return std::move(entries).error();
        return desk::to_json(*entries);
    });
}

void desk_thumbnail(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    auto path = base::check_local_path(args.text(1));
    // Images need only the local-path check; everything else must also have a PDF extension. For
    // "/a/notes.txt", which passes the first check, the result becomes pdfPathRequired unless
    // is_image accepts it.
    if (path && !pdf::image_pdf::is_image(*path)) path = base::require_pdf_path(*path);
    if (!path) return call.reply(Result<void>(std::move(path).error()));
    if (!state->paths) return call.reply(Result<void>(not_set_up()));
    const std::uint32_t width = desk::clamp_width(args.number(2));
    // A borrowed pointer: the validator inside the state owns the engine. Both a missing validator
    // and a missing engine end up as null and get the same answer below.
    const auto* engine = state->validator ? state->validator->pdfium() : nullptr;
    // Taken while the call is still whole. On the normal path the callback answers through it, and
    // this function sends no reply of its own.
    app::Responder responder = call.responder();
    if (!engine) {
        return std::move(call).run_job<void>([]() -> Result<void> {
            return AppError::pdf("PDFiumがありません").with_message("native.pdf.engineMissing");
        });
    }
    // The state stays alive with the request, and the engine with it.
    desk::serve(call.app().runtime(), *engine, state->paths->thumbs, std::move(*path), width,
                [state, responder](Result<desk::Bytes> png) {
                    if (!png) return (void)responder.reject(std::move(png).error());
                    responder.answer_bytes(std::move(png).value());
                });
}

void desk_rename(app::Call call) {
    auto& args = call.args();
    auto path = base::check_local_path(args.text(0));
    if (!path) return call.reply(Result<void>(std::move(path).error()));
    // Only the existing path is checked here; the new name goes to desk::rename as the page sent
    // it, and judging it is left to that function.
    call.reply(desk::rename(*path, args.text(1)));
}

void desk_move(app::Call call) {
    // Picks the overload that takes a list and a folder, which does the checks. It runs here
    // directly, not in a job as desk_import does.
    call.reply(desk_move(call.args().text_list(0), call.args().text(1)));
}

void desk_import(app::Call call) {
    auto& args = call.args();
    // Both arguments are moved into the job, which then owns them and no longer depends on the
    // call.
    std::move(call).run_job<app::Json>([paths = std::move(args.text_list(0)),
                                        folder = std::move(args.text(1))]() -> Result<app::Json> {
        auto imported = each_into<desk::ImportedFile>(
            paths, folder,
            [](const std::string& path, const std::string& into) { return desk::import_into(path, into); });
        // When a later path fails, the page gets the error alone; files imported before it stay in
        // the folder but are not listed in the reply.
        if (!imported) return std::move(imported).error();
        app::Json out = app::Json::array();
        for (const auto& file : *imported) out.push_back(desk::to_json(file));
        return out;
    });
}

void desk_create_folder(app::Call call) {
    auto& args = call.args();
    auto parent = base::check_local_path(args.text(0));
    if (!parent) return call.reply(Result<void>(std::move(parent).error()));
    call.reply(desk::create_folder(*parent, args.text(1)));
}

void desk_trash(app::Call call) {
    call.reply(desk_trash(call.args().text_list(0)));
}

void desk_merge(app::Call call) {
    auto& args = call.args();
    auto state = args.state_handle(0);
    std::vector<std::string> paths = std::move(args.text_list(1));
    // Every source is checked before the job starts, so one bad path refuses the merge before any
    // work is done. An empty list passes this loop and reaches merge_files.
    for (const std::string& path : paths) {
        if (auto checked = base::require_pdf_path(path); !checked)
            return call.reply(Result<void>(std::move(checked).error()));
    }
    auto target = base::check_local_path(args.text(2));
    if (!target) return call.reply(Result<void>(std::move(target).error()));
    // "/Docs/" would otherwise be saved as "Docs (2)" beside the folder.
    if (target->ends_with('/')) return call.reply(Result<void>(desk::invalid_name()));
    // Only tests the last name; the value is dropped and the full target is used later.
    if (auto name = desk::entry_name(*target); !name)
        return call.reply(Result<void>(std::move(name).error()));
    // The job dereferences all three without asking again, so this test has to stay ahead of it.
    // The state handle captured by the job keeps them alive.
    if (!state->paths || !state->pool || !state->validator) return call.reply(Result<void>(not_set_up()));
    std::move(call).run_job<app::Json>(
        [state, paths = std::move(paths), target = std::move(*target)]() -> Result<app::Json> {
            const pdf::qpdf::Qpdf* qpdf = state->validator->qpdf();
            if (!qpdf) return AppError::sidecar("qpdfがありません").with_message("native.pdf.qpdfMissing");
            // Called on the spot so that the guard ends before the save. The merged document must
            // therefore come back as bytes, not as a path inside the work folder.
            Result<app::Bytes> merged = [&] {
                // The new id gives each merge its own folder name, so merges running side by side
                // do not share one.
                WorkDirGuard workdir(state->paths->jobs, "merge-" + files::jobs::new_id());
                return pdf::page_ops::merge_files(*qpdf, workdir.path(), paths);
            }();
            if (!merged) return std::move(merged).error();
            files::save::SaveOptions options;
            // Chosen after the merge and right before the save: a name picked earlier could be
            // taken while the merge runs. The page learns the final name only from the reply.
            options.targetPath = desk::unique_path(target).string();
            auto saved = files::save::save_pdf(*state->pool, *state->paths, *state->validator,
                                               std::move(merged).value(), options);
            if (!saved) return std::move(saved).error();
            return files::save::to_json(*saved);
        });
}

void desk_open_folder(app::Call call) {
    std::string path = std::move(call.args().text(0));
    std::string target;
    bool server = false;
    if (auto name = desk::server_root(path)) {
        // The literal is two backslashes, so a server named "nas" becomes \\nas.
        target = "\\\\" + *name;
        server = true;
    } else {
        auto checked = base::check_local_path(path);
        if (!checked) return call.reply(Result<void>(std::move(checked).error()));
        target = std::move(*checked);
    }
    app::Responder responder = call.responder();
    // The folder test runs in a job and the second function receives its result. Target and path
    // are copied into the functions because this one returns before they are finished with.
    call.app().runtime().await_job<void>(
        [path, target, server]() -> Result<void> {
            // Only a local target is tested, as a server root is not a path that stat could look
            // up. The error names the path as the page sent it.
            if (!server && !is_folder(target)) return AppError::not_found(path);
            return {};
        },
        [responder, target](Result<void> found) {
            if (!found) return (void)responder.reject(std::move(found).error());
            // The page is answered only once opening has reported back: with null on success, or
            // with that step's error.
            desk::open_in_explorer(target, [responder](Result<void> opened) {
                if (!opened) return (void)responder.reject(std::move(opened).error());
                responder.answer_json(nullptr);
            });
        });
}

}  // namespace commands
