/*
 * Runs tasks on two thread pools, one for ordinary work and one for blocking jobs, and runs
 * delayed tasks through one timer thread that hands each due task to the worker pool. Every posted
 * task is wrapped so that an exception is reported under its pool's name and does not escape into
 * the pool thread. The destructor stops the timers before it joins the pools, so no timer can post
 * into a pool while that pool is being joined.
 */
#include "mv/common/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <exception>
#include <thread>
#include <vector>

#include "mv/common/thread.hpp"

namespace mv {

struct Runtime::Impl {
    asio::thread_pool workers;
    asio::thread_pool blocking;
    // Timers live on their own context with one thread, so that a pending timer never occupies a worker.
    asio::io_context timers;
    // The guard keeps timers.run() from returning while no timer is pending, which is why the
    // destructor resets it before stopping the context.
    asio::executor_work_guard<asio::io_context::executor_type> timer_work{timers.get_executor()};
    Thread timer_thread;

    explicit Impl(const RuntimeOptions& o)
        : workers(o.workers ? o.workers : 1), blocking(o.blocking ? o.blocking : 1) {}
};

namespace {
void run_caught(std::move_only_function<void()>& task, const char* pool) {
    try {
        task();
    } catch (const std::exception& e) {
        report_thread_failure(pool, e.what());
    } catch (...) {
        report_thread_failure(pool, "unknown exception");
    }
}
}  // namespace

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
    ThreadOptions opts;
    opts.name = "mv-timers";
    auto t = start_thread(std::move(opts), [impl = impl_.get()] { impl->timers.run(); });
    if (t) impl_->timer_thread = std::move(*t);
}

Runtime::~Runtime() {
    impl_->timer_work.reset();
    impl_->timers.stop();
    impl_->timer_thread.join();
    impl_->workers.join();
    impl_->blocking.join();
}

void Runtime::spawn(std::move_only_function<void()> task) {
    asio::post(impl_->workers, [task = std::move(task)]() mutable { run_caught(task, "mv-worker"); });
}

void Runtime::post_blocking(std::move_only_function<void()> job) {
    asio::post(impl_->blocking, [job = std::move(job)]() mutable { run_caught(job, "mv-blocking"); });
}

void Runtime::after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->timers, delay);
    // The handler holds the shared timer, which keeps the timer alive until it fires. On an error
    // such as cancellation at shutdown the task is dropped; otherwise the task runs on a worker,
    // not on the timer thread.
    timer->async_wait([this, timer, task = std::move(task)](const std::error_code& ec) mutable {
        if (!ec) spawn(std::move(task));
    });
}

}  // namespace mv
