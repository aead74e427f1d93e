// The asynchronous runtime of the commands: a pool of task workers and a
// separate pool for blocking jobs (file, PDF and database work).
//
// A task that needs a blocking job does not wait for it on its worker: it
// hands the job and a continuation over and returns, and the continuation is
// queued as a new task once the job is done. So a pool of one task worker
// still serves other tasks while any number of jobs run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error.h"

namespace app::runtime {

// Threads taking closures from one queue in order. A closure that throws is
// logged and dropped; the worker lives on.
class WorkerPool {
  public:
    WorkerPool(std::string name, std::size_t threads);
    // Stops taking work, drops what is still queued and joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> work);
    std::size_t size() const { return threads_.size(); }

  private:
    void work_loop();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// What an exception leaving a command's work becomes.
AppError error_from_exception(std::exception_ptr thrown);

class Runtime {
  public:
    Runtime(std::size_t task_threads, std::size_t blocking_threads);

    // The process's runtime, made on first use and never torn down, so no
    // worker meets a destroyed pool while the process exits.
    static Runtime& shared();

    void spawn(std::function<void()> task) { tasks_.post(std::move(task)); }

    // Runs `job` on the blocking pool and then `then` with its result as a
    // new task. A job that throws gives a general error.
    template <class T>
    void await_job(std::function<Result<T>()> job, std::function<void(Result<T>)> then) {
        blocking_.post([this, job = std::move(job), then = std::move(then)]() mutable {
            auto holder = std::make_shared<std::optional<Result<T>>>();
            try {
                holder->emplace(job());
            } catch (...) {
                holder->emplace(error_from_exception(std::current_exception()));
            }
            spawn([holder, then = std::move(then)]() mutable { then(std::move(**holder)); });
        });
    }

    std::size_t task_threads() const { return tasks_.size(); }
    std::size_t blocking_threads() const { return blocking_.size(); }

  private:
    WorkerPool tasks_;
    WorkerPool blocking_;
};

}  // namespace app::runtime
