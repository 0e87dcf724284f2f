/*
 * Starts named POSIX threads whose bodies run under a catch-all handler, and sends any escaped
 * exception to the thread's own handler, else to a process-wide sink, else to stderr. start_thread
 * allocates a Start record on the heap, and thread_main takes ownership of it. A Thread is joined
 * on destruction or when assigned over, unless it was started detached.
 */
#include "mv/common/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "mv/common/utf8.hpp"

namespace mv {
namespace {

std::mutex g_sink_mutex;
// The process-wide sink, read and replaced only while g_sink_mutex is held.
ThreadFailureSink g_sink;

struct Start {
    std::string name;
    ThreadFailureSink on_failure;
    std::function<void()> body;
};

// Runs inside thread_main's catch blocks; it is noexcept, so an exception leaving it would
// terminate the process.
void fail_with(const Start& s, std::string_view what) noexcept {
    try {
        if (s.on_failure) s.on_failure(s.name, what);
        else report_thread_failure(s.name, what);
    } catch (...) {
        // A sink that throws has nowhere left to report to.
    }
}

void* thread_main(void* arg) {
    // Holding the record in a unique_ptr frees it however the body ends.
    std::unique_ptr<Start> s(static_cast<Start*>(arg));
    if (!s->name.empty()) pthread_setname_np(pthread_self(), system_thread_name(s->name).c_str());
    try {
        s->body();
    } catch (const std::exception& e) {
        fail_with(*s, e.what());
    } catch (...) {
        fail_with(*s, "unknown exception");
    }
    return nullptr;
}

}  // namespace

void set_thread_failure_sink(ThreadFailureSink sink) {
    std::lock_guard lk(g_sink_mutex);
    g_sink = std::move(sink);
}

void report_thread_failure(std::string_view thread_name, std::string_view what) {
    ThreadFailureSink sink;
    {
        std::lock_guard lk(g_sink_mutex);
        // The sink is copied under the lock and called after the lock is released, so a sink may
        // itself call set_thread_failure_sink without deadlocking.
        sink = g_sink;
    }
    if (sink) {
        sink(thread_name, what);
        return;
    }
    // The views need not be null-terminated, so each one is printed with an explicit length.
    std::fprintf(stderr, "thread %.*s failed: %.*s\n", static_cast<int>(thread_name.size()), thread_name.data(),
                 static_cast<int>(what.size()), what.data());
}

// Linux limits a thread name to 15 bytes plus the terminator, and truncate_bytes cuts only at a
// sequence boundary, so no character is split.
std::string system_thread_name(std::string_view name) { return std::string(utf8::truncate_bytes(name, 15)); }

struct Thread::State {
    pthread_t id{};
    bool joinable = false;
};

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& o) noexcept {
    if (this != &o) {
        if (joinable()) join();
        state_ = std::move(o.state_);
    }
    return *this;
}
Thread::~Thread() {
    if (joinable()) join();
}

bool Thread::joinable() const { return state_ && state_->joinable; }

void Thread::join() {
    if (!joinable()) return;
    pthread_join(state_->id, nullptr);
    state_->joinable = false;
}

Result<Thread> start_thread(ThreadOptions options, std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return fail("starting thread {}: {}", options.name, std::strerror(rc));
    struct AttrGuard {
        pthread_attr_t* a;
        ~AttrGuard() { pthread_attr_destroy(a); }
    } attr_guard{&attr};

#ifdef PTHREAD_STACK_MIN
    const auto min_stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
#else
    // Windows' threads library sets no minimum; one of 64 KiB is the system's own allocation unit.
    constexpr std::size_t min_stack = 64 * 1024;
#endif
    // A request below the minimum, including 0, is raised to the minimum.
    const std::size_t stack = options.stack_size < min_stack ? min_stack : options.stack_size;
    if (int rc = pthread_attr_setstacksize(&attr, stack); rc != 0)
        return fail("starting thread {}: stack size {}: {}", options.name, stack, std::strerror(rc));
    if (options.detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

    auto start = std::make_unique<Start>(Start{options.name, std::move(options.on_failure), std::move(body)});
    Thread t;
    t.state_ = std::make_unique<Thread::State>();
    // If creation fails, `start` still owns the record and frees it on return.
    if (int rc = pthread_create(&t.state_->id, &attr, thread_main, start.get()); rc != 0)
        return fail("starting thread {}: {}", options.name, std::strerror(rc));
    (void)start.release();  // the thread owns it now
    // A detached thread is never joinable, so neither join nor the destructor waits on it.
    t.state_->joinable = !options.detached;
    return t;
}

}  // namespace mv
