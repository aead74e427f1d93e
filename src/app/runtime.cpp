/*
 * Runs closures on fixed sets of threads, each set draining one queue. post() appends under the
 * mutex and wakes one thread; work_loop() takes the front closure and runs it with the mutex
 * released, so a closure may post more work. The destructor sets the stop flag under the same
 * mutex, and both post() and work_loop() test it there.
 */
#include "app/runtime.h"

#include <pthread.h>

#include <algorithm>

#include "log/log.h"

namespace app::runtime {

WorkerPool::WorkerPool(std::string name, std::size_t threads) : name_(std::move(name)) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        // A worker may start before the constructor ends; it uses only members declared above
        // threads_, which are built by then.
        threads_.emplace_back([this] { work_loop(); });
        // Thread names are limited to 15 bytes; they only help a debugger.
        ::pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

WorkerPool::~WorkerPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    // Waits for closures already running, so a pool must not be destroyed from one of its own
    // workers.
    for (auto& t : threads_) t.join();
    // Dropped closures are destroyed here, outside the lock: destroying one
    // may answer a request ("ended without an answer").
}

void WorkerPool::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void WorkerPool::work_loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            logging::error("sorrelwick::runtime",
                           name_ + ": " + error_from_exception(std::current_exception()).to_string());
        }
    }
}

AppError error_from_exception(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return AppError::general(std::string("the worker failed: ") + e.what());
    } catch (...) {
        return AppError::general("the worker failed with an unknown exception");
    }
}

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_("sw-task", task_threads), blocking_("sw-blocking", blocking_threads) {}

Runtime& Runtime::shared() {
    static Runtime* runtime = [] {
        // hardware_concurrency() may answer 0, which is taken as 1: that gives 2 task and 8
        // blocking threads, while 8 cores give 8 and 16.
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        return new Runtime(std::max<std::size_t>(cores, 2), std::max<std::size_t>(2 * cores, 8));
    }();
    return *runtime;
}

}  // namespace app::runtime
