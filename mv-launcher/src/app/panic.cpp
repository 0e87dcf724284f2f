/*
 * Keeps one shared log for fatal reports and routes three kinds of failure into it: uncaught
 * exceptions through the terminate handler, failures of threads through the thread failure sink,
 * and direct calls to report_panic. install_panic_hook sets the log and both routes. Each report
 * becomes one "PANIC at <location>: <message>" entry followed by a numbered backtrace. A report
 * made before a log is installed is dropped.
 */
#include "mv/launcher/app/panic.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <execinfo.h>
#endif
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "mv/common/thread.hpp"

namespace mv::launcher {

namespace {

std::mutex g_log_mutex;
// Copied out under the lock, so a report keeps the log alive even if install_panic_hook replaces
// it meanwhile.
std::shared_ptr<const home::Log> g_log;

std::shared_ptr<const home::Log> panic_log() {
    std::lock_guard lock(g_log_mutex);
    return g_log;
}

std::string current_exception_text() {
    auto current = std::current_exception();
    // Empty when terminate was reached with no exception in flight, and also when the exception
    // does not derive from std::exception.
    if (!current) return {};
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {}
    return {};
}

[[noreturn]] void on_terminate() {
    // A second failure while reporting the first must not loop back here.
    static std::atomic<bool> reporting{false};
    if (!reporting.exchange(true)) report_panic_at("<unknown>:0", current_exception_text());
    // _Exit ends the process without running destructors or atexit handlers.
    std::_Exit(kFatalExitCode);
}

}  // namespace

std::string panic_entry(std::string_view location, std::string_view message, std::string_view trace) {
    return fmt::format("PANIC at {}: {}\n{}", location, message, trace);
}

std::string source_location_text(const std::source_location& where) {
    return fmt::format("{}:{}", where.file_name(), where.line());
}

std::string capture_backtrace() {
    void* frames[64];
#ifdef _WIN32
    // Addresses only: the executable carries no symbols for the system to name them with.
    const int count = CaptureStackBackTrace(0, 64, frames, nullptr);
    std::string out;
    for (int i = 0; i < count; ++i) out += fmt::format("{}{:>3}: {}", i ? "\n" : "", i, frames[i]);
    return out;
#else
    const int count = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, count);
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += '\n';
        // backtrace_symbols returns null when it fails; each frame then shows its raw address
        // instead.
        out += fmt::format("{:>3}: {}", i, names ? names[i] : fmt::format("{}", frames[i]));
    }
    std::free(names);
    return out;
#endif
}

void install_panic_hook(std::shared_ptr<const home::Log> log) {
    {
        std::lock_guard lock(g_log_mutex);
        g_log = std::move(log);
    }
    std::set_terminate(on_terminate);
    set_thread_failure_sink([](std::string_view thread_name, std::string_view what) {
        report_panic_at(fmt::format("<thread {}>:0", thread_name.empty() ? "unnamed" : thread_name), what);
    });
}

void report_panic(std::string_view message, const std::source_location& where) {
    report_panic_at(source_location_text(where), message);
}

void report_panic_at(std::string_view location, std::string_view message) {
    auto log = panic_log();
    // Nothing is written until install_panic_hook has run.
    if (!log) return;
    log->append(panic_entry(location, message, capture_backtrace()));
}

}  // namespace mv::launcher
