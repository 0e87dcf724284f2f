#pragma once
// The one way the launcher starts a thread of its own: named (so it shows in debuggers and crash
// reports), with the stack size the caller asks for, and with everything caught at its boundary, so a
// failing thread is reported and ends instead of taking the whole process down.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv {

// Receives the thread's name and what escaped from it. Must not throw.
using ThreadFailureSink = std::function<void(std::string_view thread_name, std::string_view what)>;

// The sink used when a thread gives none; by default it writes to standard error. The log installs its
// own at start-up. Safe to call from any thread.
void set_thread_failure_sink(ThreadFailureSink sink);
void report_thread_failure(std::string_view thread_name, std::string_view what);

inline constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;

struct ThreadOptions {
    std::string name;  // shown to the system cut to 15 bytes
    std::size_t stack_size = kDefaultThreadStack;
    bool detached = false;
    ThreadFailureSink on_failure;  // empty: the process-wide sink
};

// A started thread. A joinable one must be joined before it is destroyed; destroying it unjoined joins
// it (never terminates the process as std::thread would).
class Thread {
public:
    Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    ~Thread();

    bool joinable() const;
    void join();

private:
    friend Result<Thread> start_thread(ThreadOptions, std::function<void()>);
    struct State;
    std::unique_ptr<State> state_;
};

Result<Thread> start_thread(ThreadOptions options, std::function<void()> body);

// The name as the system keeps it: at most 15 bytes, cut at a UTF-8 character boundary.
std::string system_thread_name(std::string_view name);

}  // namespace mv
