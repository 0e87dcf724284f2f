#pragma once
// An unbounded in-process channel with any number of senders and one receiver. Posting never blocks;
// a post after the receiver is gone hands the value back, and the receiver learns when every sender is
// gone. The presence worker's command queue and each connection's reader queue are built on it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace mv::discord {

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

enum class RecvError {
    Empty,         // nothing arrived before the deadline
    Disconnected,  // nothing queued and no sender is left
};

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        std::lock_guard lk(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& o) : Sender() {
        if (o.state_) *this = Sender(o.state_);
    }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(const Sender& o) {
        if (this != &o) *this = Sender(o);
        return *this;
    }
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            reset();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Queues the value, or gives it back when the receiver is gone (or this sender is empty).
    std::expected<void, T> send(T value) const {
        if (!state_) return std::unexpected(std::move(value));
        {
            std::lock_guard lk(state_->mutex);
            if (!state_->receiver_alive) return std::unexpected(std::move(value));
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return {};
    }

    void reset() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lk(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }

    // The oldest queued value, waiting until the deadline at most. Values queued before the last sender
    // left are still handed out before Disconnected.
    template <typename Clock, typename Duration>
    std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lk(state_->mutex);
        state_->ready.wait_until(lk, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }
        return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    template <typename Rep, typename Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> wait) {
        return recv_until(std::chrono::steady_clock::now() + wait);
    }

    std::expected<T, RecvError> try_recv() { return recv_until(std::chrono::steady_clock::now()); }

    // Closes the channel for the senders; what was queued is dropped.
    void reset() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lk(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace mv::discord
