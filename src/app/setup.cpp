/*
 * Brings the back end up in one pass and hands over the finished state at the end.
 * run_setup_in_shell() wires the menu and calls setup_step(), where each result feeds later steps:
 * the data root gives the paths, the paths give the database and the profile lock, and the lock
 * decides whether recovery and the sweep run. An error in the menu, paths, locale or database ends
 * the sequence, while recovery, pruning and engine loading only log theirs.
 */
#include "app/setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/sweep.h"
#include "db/connection.h"
#include "db/pool.h"
#include "files/history.h"
#include "files/recovery.h"
#include "log/log.h"
#include "paths.h"
#include "pdf/qpdf.h"
#include "pdf/validate.h"
#include "platform/linux/menu.h"
#include "platform/linux/shell.h"
#include "ui_locale.h"

namespace app {
namespace {

constexpr const char* kTarget = "sorrelwick";

using platform::menu::MenuService;

}  // namespace

// The bar is handed over by the last call only, so an error on the way returns before anything is
// installed. When the first entry is missing or is no submenu, the bar is installed as it came,
// without the Quit item.
Result<void> install_quit_item(MenuService& menus) {
    auto bar = menus.default_menu();
    if (!bar) return std::move(bar).error();
    auto top = menus.items(**bar);
    if (!top) return std::move(top).error();
    if (!top->empty() && top->front() && top->front()->is_submenu()) {
        auto& app_menu = *top->front();
        auto items = menus.submenu_items(app_menu);
        if (!items) return std::move(items).error();
        // An empty submenu has no last item to replace; the Quit item is
        // then simply added.
        if (!items->empty()) {
            // With five entries this removes index 4. The check above also keeps size() - 1 from
            // wrapping round on an empty list.
            auto removed = menus.remove_at(app_menu, items->size() - 1);
            if (!removed) return std::move(removed).error();
        }
        auto quit = menus.new_item("sorrelwick_quit", "Quit Sorrelwick", true, "CmdOrCtrl+Q");
        if (!quit) return std::move(quit).error();
        auto appended = menus.append(app_menu, std::move(*quit));
        if (!appended) return appended;
    }
    return menus.set_app_menu(std::move(*bar));
}

namespace {

// In the jobs folder every name is accepted, so age alone protects an entry: one modified 23 hours
// ago stays, one modified 25 hours ago goes. In the temporary directory name, owner and age must
// all match.
std::uint64_t sweep_work_files(const paths::AppPaths& paths) {
    std::uint64_t removed = sweep::sweep_stale(paths.jobs, [](std::string_view) { return true; });
    removed += sweep::sweep_history_parts(paths.history);
    // The temporary directory is shared with other users.
    sweep::SweepOptions shared;
    shared.owned_only = true;
    removed += sweep::sweep_stale(sweep::temp_dir(), sweep::owns_temp_name, shared);
    return removed;
}

// Fills only the empty members, so a function set by the caller is kept. The menu service has no
// default, which is why setup_step() checks it first.
void fill_defaults(SetupHost& host) {
    if (!host.pending_files) host.pending_files = std::make_shared<PendingFiles>();
    if (!host.data_dir) host.data_dir = paths::data_root;
    if (!host.resource_dir) host.resource_dir = executable_dir;
    if (!host.recover) host.recover = files::recover_unfinished;
    if (!host.prune) host.prune = files::history::prune_all;
    if (!host.load_pdfium) host.load_pdfium = pdf::pdfium_backend::init_pdfium;
    if (!host.manage) host.manage = publish_state;
}

}  // namespace

Result<void> setup_step(SetupHost host) {
    if (!host.menus) return AppError::general("the setup step needs the menu service");
    fill_defaults(host);

    if (auto quit = install_quit_item(*host.menus); !quit) return quit;

    auto root = host.data_dir();
    if (!root) return std::move(root).error();
    auto paths = std::make_shared<const paths::AppPaths>(paths::AppPaths::under(std::move(*root)));

    // Before any folder exists: a missing database is how a first start shows.
    auto locale = ui_locale::UiLocaleBootstrap::capture(*paths);
    if (!locale) return std::move(locale).error();

    if (auto made = paths->ensure(); !made) return made;

    auto pool = db::open_database(paths->db);
    if (!pool) return std::move(pool).error();

    // Before recovery and the sweep: a second process on this profile (a
    // hand-over that failed, sw-invoke) must not remove a running save's work.
    std::string lock_failure;
    // A null lock is not fatal: the reason lands in lock_failure, and start-up goes on without
    // recovery and the sweep.
    std::shared_ptr<const ProfileLock> profile_lock = ProfileLock::try_take(paths->root, lock_failure);
    if (!profile_lock) {
        logging::warn(kTarget, "Start-up recovery and the stale sweep skipped: " + lock_failure);
    } else if (auto recovered = host.recover(**pool, paths->jobs); !recovered) {
        logging::error(kTarget, "Job recovery failed: " + recovered.error().to_string());
    } else if (*recovered > 0) {
        logging::warn(kTarget, "Recovered " + std::to_string(*recovered) + " unfinished job(s)");
    }

    // Unlike recovery and the sweep, this runs with or without the profile lock.
    if (auto pruned = host.prune(**pool, paths->history); !pruned)
        logging::error(kTarget, "History prune failed: " + pruned.error().to_string());

    if (profile_lock) {
        if (auto removed = sweep_work_files(*paths); removed > 0)
            logging::info(kTarget, "Removed " + std::to_string(removed) + " stale work item(s)");
    }

    auto library_dir = host.resource_dir();
    if (!library_dir) return std::move(library_dir).error();
    // Not finding the folder is fatal, but a failed load is not: the error is logged and the
    // validator is still built from whatever engine came back. The same holds for qpdf below.
    auto engine = host.load_pdfium(pdf::pdfium_backend::library_path(*library_dir));
    if (!engine.engine) logging::error(kTarget, engine.error);

    auto resource_dir = host.resource_dir();
    if (!resource_dir) return std::move(resource_dir).error();
    auto qpdf = pdf::qpdf::Qpdf::bundled(*resource_dir);
    if (!qpdf) logging::error(kTarget, "Bundled qpdf was not found");

    // The pool, the paths and the lock are moved out of their locals from here on, so a step that
    // uses them belongs above this line.
    auto state = std::make_shared<AppState>();
    state->pool = std::move(*pool);
    state->paths = std::move(paths);
    state->validator =
        std::make_shared<const pdf::validate::NativeValidator>(std::move(engine.engine), std::move(qpdf));
    state->pending_files = std::move(host.pending_files);
    state->locale = std::move(*locale);
    // Moving the lock into the state keeps it held after this function returns; left in the local,
    // it would go at the closing brace.
    state->profile_lock = std::move(profile_lock);
    // Comes last because nothing after it can fail: a caller that gets an error knows that no
    // state was handed over.
    host.manage(std::move(state));
    return {};
}

// Looks through the wrappers for a file, database or pool error and gives its bare words. For
// other kinds it falls back to the outer error, not the inner one, so the context added by
// wrapping is kept.
std::string fatal_text(const AppError& error) {
    const AppError& inner = error.innermost();
    if (auto* io = inner.get_if<AppError::Io>()) return io->description;
    if (auto* database = inner.get_if<AppError::Database>()) return database->message;
    if (auto* pool = inner.get_if<AppError::Pool>()) return pool->message;
    return error.to_string();
}

void report_setup_failure(const AppError& error) {
    const std::string text = "Setup failed: " + fatal_text(error);
    logging::error(kTarget, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void run_setup_in_shell(platform::Shell& shell, std::shared_ptr<PendingFiles> pending_files) {
    MenuService& menus = platform::menu::application_menus();
    // Set before setup_step() installs the bar, so a chosen item already has a route. The handler
    // keeps a reference to the shell, which must therefore outlive it.
    menus.set_event_handler([&shell](std::string_view id) { shell.emit_menu_event(id); });
    platform::menu::enable_window_accelerators();
    shell.add_window_hook([](platform::Shell&, platform::Window& window) {
        platform::menu::attach_accelerators(window.gtk_window());
    });

    SetupHost host;
    host.menus = &menus;
    host.pending_files = std::move(pending_files);
    if (auto done = setup_step(std::move(host)); !done) {
        report_setup_failure(done.error());
        // setup_step() has returned by now, so what its locals held is already released;
        // std::exit() itself does not unwind this function's stack.
        std::exit(1);
    }
}

Result<std::filesystem::path> executable_dir() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return AppError::io(errno);
        // readlink() neither ends the text with a zero byte nor reports a cut, so a completely
        // filled buffer counts as cut. A path of 4095 bytes is taken at once; one of 4096 is read
        // again into 8192.
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)))
                .parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace app
