// The files waiting to be opened: path texts in arrival order, shared by the
// application state and the run-event handler, filled from several threads.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace app {

class PendingFiles {
public:
    PendingFiles() = default;
    explicit PendingFiles(std::vector<std::string> initial) : paths_(std::move(initial)) {}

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

}  // namespace app
