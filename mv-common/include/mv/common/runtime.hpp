#pragma once
// The task runtime: a pool of worker threads for asynchronous commands and a separate pool for their
// blocking jobs (HTTP, files, image coding), so that a worker never waits on I/O. Jobs are caught at
// their boundary: a job that throws becomes an error value for whoever awaits it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "mv/common/error.hpp"

namespace mv {

template <typename R>
struct BlockingResult {
    using type = Result<R>;
    static type wrap(R&& r) { return type(std::move(r)); }
};
// A job that already returns a Result is not wrapped twice.
template <typename T>
struct BlockingResult<Result<T>> {
    using type = Result<T>;
    static type wrap(Result<T>&& r) { return std::move(r); }
};
template <>
struct BlockingResult<void> {
    using type = Status;
};

struct RuntimeOptions {
    std::size_t workers = 4;
    std::size_t blocking = 16;
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    // Stops taking work, lets queued work finish and joins every thread.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a task on a worker thread. What escapes it is reported as a thread failure.
    void spawn(std::move_only_function<void()> task);

    // Runs a blocking job on the blocking pool; the future carries its value, or an error with the
    // runtime's description when the job threw.
    template <typename F, typename R = std::invoke_result_t<F>>
    std::future<typename BlockingResult<R>::type> run_blocking(F job) {
        auto promise = std::make_shared<std::promise<typename BlockingResult<R>::type>>();
        auto future = promise->get_future();
        post_blocking([promise, job = std::move(job)]() mutable { promise->set_value(call_caught<R>(job)); });
        return future;
    }

    // Runs a blocking job and hands its result to `done` on a worker thread.
    template <typename F, typename Done, typename R = std::invoke_result_t<F>>
    void run_blocking_then(F job, Done done) {
        post_blocking([this, job = std::move(job), done = std::move(done)]() mutable {
            auto r = call_caught<R>(job);
            spawn([r = std::move(r), done = std::move(done)]() mutable { done(std::move(r)); });
        });
    }

    // Runs `task` on a worker after `delay`, unless the runtime shuts down first.
    void after(std::chrono::milliseconds delay, std::move_only_function<void()> task);

private:
    template <typename R, typename F>
    static typename BlockingResult<R>::type call_caught(F& job) {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                return {};
            } else {
                return BlockingResult<R>::wrap(job());
            }
        } catch (const std::exception& e) {
            return std::unexpected(Error::format("the blocking job failed: {}", e.what()));
        } catch (...) {
            return std::unexpected(Error("the blocking job failed"));
        }
    }

    void post_blocking(std::move_only_function<void()> job);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mv
