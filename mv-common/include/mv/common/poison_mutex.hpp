#pragma once
// A value behind a mutex that remembers when a holder failed: if an exception unwinds through a guard,
// the value may be half-changed, so the mutex is marked poisoned and every later locker is told so
// instead of silently reading a broken value. Callers turn the error into their own code (a session's
// "…_LOCK" text); `into_inner` lets a caller that can repair the value take it anyway.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace mv {

struct PoisonError {};

template <typename T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), uncaught_(o.uncaught_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            // More exceptions in flight than when the guard was taken: this scope is being unwound.
            if (owner_ && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
        }

        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The guard, or PoisonError once a holder has failed.
    std::expected<Guard, PoisonError> lock() {
        std::unique_lock lk(mutex_);
        if (poisoned_) return std::unexpected(PoisonError{});
        return Guard(this, std::move(lk));
    }

    // The guard whether poisoned or not, for a caller that can repair the value; clears the mark.
    Guard lock_ignoring_poison() {
        std::unique_lock lk(mutex_);
        poisoned_ = false;
        return Guard(this, std::move(lk));
    }

    bool is_poisoned() {
        std::lock_guard lk(mutex_);
        return poisoned_;
    }

    // Test hook: marks the mutex poisoned as a failed holder would.
    void poison_for_test() {
        std::lock_guard lk(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace mv
