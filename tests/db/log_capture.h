// Collects the log lines of one target family while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

class LogCapture {
  public:
    LogCapture()
        : sink_([this](logging::Level level, std::string_view target, std::string_view message) {
              std::lock_guard lock(mutex_);
              // Every level but Error is written as INFO, so these lines cannot tell the other
              // levels apart.
              lines_.push_back(std::string(level == logging::Level::Error ? "ERROR " : "INFO ") +
                               std::string(target) + ": " + std::string(message));
          }) {}

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines whose target begins with `prefix`.
    std::vector<std::string> lines_of(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            // The target starts after the first space: 5 in an INFO line, 6 in an ERROR line.
            auto start = line.find(' ') + 1;
            if (line.compare(start, prefix.size(), prefix) == 0) out.push_back(line);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    // Declared last, so it is built after the mutex and the list its callback uses and destroyed
    // before them.
    logging::ScopedSink sink_;
};
