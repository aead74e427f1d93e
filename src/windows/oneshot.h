// A one-shot channel: one value, sent at most once, from one thread to one
// waiting thread. Dropping the sender without sending wakes the receiver
// with "closed"; dropping the receiver makes a later send answer false.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace windows::oneshot {

template <class T>
struct Outcome {
    // Absent: the sender went without sending.
    std::optional<T> value;
    bool closed() const { return !value.has_value(); }
};

namespace detail {
template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool done = false;  // sent, or the sender is gone
    bool listening = true;
};
}  // namespace detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { close(); }

    // True when a receiver was still there to get the value.
    bool send(T value) && {
        auto state = std::move(state_);
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        state->done = true;
        if (!state->listening) return false;
        state->value.emplace(std::move(value));
        state->ready.notify_all();
        return true;
    }

  private:
    void close() noexcept {
        auto state = std::move(state_);
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ready.notify_all();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->listening = false;
    }

    // Nothing when `limit` passes first.
    template <class Rep, class Period>
    std::optional<Outcome<T>> wait_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, limit, [&] { return state_->done; })) return std::nullopt;
        return Outcome<T>{state_->value};
    }
    Outcome<T> wait() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->done; });
        return Outcome<T>{state_->value};
    }

  private:
    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace windows::oneshot
