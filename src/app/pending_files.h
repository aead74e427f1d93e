// The files waiting to be opened: path texts in arrival order, shared by the
// application state and the run-event handler, filled from several threads,
// emptied only by a window that asks (`startup_files`).
//
// The ways in: the command line at start, a request of the desktop to open
// URLs, and the command line of a second launch. The list's mutex is held
// only to append one batch or to take everything; the window registry is
// asked, and the window told, outside it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

struct AppState;

class PendingFiles {
  public:
    PendingFiles() = default;
    explicit PendingFiles(std::vector<std::string> initial) : paths_(std::move(initial)) {}

    // One batch, whole and in order, so concurrent batches never interleave.
    void append(std::vector<std::string> paths) {
        std::lock_guard lock(mutex_);
        for (auto& path : paths) paths_.push_back(std::move(path));
    }

    // Empties the list and answers what it held.
    std::vector<std::string> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(paths_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

// The document test: the whole text lower-cased ends in ".pdf", ".xdw" or
// ".xbd", or the extension of its last name is one of those or an image's.
bool is_document(std::string_view text);

// Drops the first element (the program path) and keeps, in order, what the
// document test accepts.
std::vector<std::string> pdf_args(std::span<const std::string> args);

// The process arguments as texts: the program path always (lossily decoded,
// so `pdf_args` drops the right element), every further argument that is
// valid UTF-8; one that is not could only name a different file.
std::vector<std::string> startup_args(int argc, char** argv);

// A file URL's local path: no host or "localhost", a hierarchical path whose
// segments are percent-decoded and joined, each after "/"; bad UTF-8 becomes
// U+FFFD. The scheme is not looked at; query and fragment are ignored.
std::optional<std::string> url_to_path(std::string_view url);

// What the two handlers need of the shell. The calls' failures are the
// shell's to swallow.
struct OpenHost {
    // windows::target_window: last focused, else "main", else any open one.
    std::function<std::optional<std::string>()> target_window;
    std::function<void(const std::string& label)> emit_open_files;
    std::function<void(const std::string& label)> unminimize;
    std::function<void(const std::string& label)> focus;
};

// The desktop asks to open URLs (main thread). Works before the application
// state exists: the files then wait in `list`.
void open_files_request(const std::vector<std::string>& urls, PendingFiles& list, bool app_ready,
                        const OpenHost& host);

// Paths as a terminal user means them: one not beginning with "/" is taken
// inside `folder`, the launching process's working folder. With no folder
// (it could not be read) the paths stay as given.
std::vector<std::string> resolved_in(std::vector<std::string> paths, std::string_view folder);

// A second launch handed over its arguments (program path first) and its
// working folder, against which relative paths are resolved. Before the state
// is published the files are dropped, but the window still comes forward.
// Writes no log line.
void second_launch(std::span<const std::string> argv, const AppState* state, const OpenHost& host,
                   std::string_view cwd = {});

// The command `startup_files`: everything waiting, in list order; logs how
// many when there were any.
std::vector<std::string> startup_files(PendingFiles* list);

}  // namespace app
