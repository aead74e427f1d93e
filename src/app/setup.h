// The one-time initialisation of the back end, run by the shell on the main
// thread once the main window exists: the Quit item, the data folders, the
// database, start-up recovery, the stale-work sweep, the PDF engines, and at
// last the application state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/pending_files.h"
#include "app/state.h"
#include "error.h"
#include "pdf/pdfium_backend.h"

namespace platform {
class Shell;
}
namespace platform::menu {
class MenuService;
}

namespace app {

// What the setup step takes from the shell and from its neighbours. The
// defaults are the real ones; tests replace single members to make a step
// fail.
struct SetupHost {
    platform::menu::MenuService* menus = nullptr;                 // required
    std::shared_ptr<PendingFiles> pending_files;                  // made empty when absent
    std::function<Result<std::filesystem::path>()> data_dir;      // default: paths::data_root
    std::function<Result<std::filesystem::path>()> resource_dir;  // default: executable_dir
    std::function<Result<std::uint64_t>(db::Pool&, const std::filesystem::path& jobs)> recover;
    std::function<Result<void>(db::Pool&, const std::filesystem::path& history)> prune;
    std::function<pdf::pdfium_backend::PdfiumLoad(const std::filesystem::path&)> load_pdfium;
    // The shell's managed-state registration; default: publish_state.
    std::function<void(std::shared_ptr<const AppState>)> manage;
};

// Step 1: takes the platform's default menu bar, puts the Quit item
// `sorrelwick_quit` in place of the last item of its application submenu
// (the first entry, when that is a submenu) and installs the bar.
Result<void> install_quit_item(platform::menu::MenuService& menus);

// Runs the fourteen steps. On a fatal error everything made so far is
// released and nothing is published; logged failures go to the log and the
// step after them runs.
Result<void> setup_step(SetupHost host);

// The text a fatal error carries: the source's own words (the operating
// system's for files, SQLite's or the pool's for the database).
std::string fatal_text(const AppError& error);

// Logs ERROR "Setup failed: <text>" and prints the same on standard error.
// The shell then ends the process with status 1.
void report_setup_failure(const AppError& error);

// The shell's setup slot: routes the application menu's items to the shell's
// menu handler, binds the menu's accelerators on every window, runs the setup
// step, and on a fatal error reports it and ends the process with status 1.
void run_setup_in_shell(platform::Shell& shell, std::shared_ptr<PendingFiles> pending_files);

// The folder of the running executable: the resource directory.
Result<std::filesystem::path> executable_dir();

}  // namespace app
