#pragma once
// The process-wide fatal-error handler: a failure that nobody handles becomes one "PANIC at" entry in
// launcher.log with a stack trace, and nothing on standard error.

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "mv/home/log.hpp"

namespace mv::launcher {

inline constexpr int kFatalExitCode = 101;

// "PANIC at {}: {}\n{}": location "file:line", the message (may be empty), the stack trace.
std::string panic_entry(std::string_view location, std::string_view message, std::string_view trace);
std::string source_location_text(const std::source_location& where);

// The calling thread's stack, one frame per line.
std::string capture_backtrace();

// From now on uncaught exceptions (std::terminate) and failures that end a thread started through
// mv::start_thread are written to `log`; a terminate then ends the process with code 101.
void install_panic_hook(std::shared_ptr<const home::Log> log);

// Writes the entry for a failure at `where`; without an installed hook it is lost.
void report_panic(std::string_view message, const std::source_location& where = std::source_location::current());
void report_panic_at(std::string_view location, std::string_view message);

}  // namespace mv::launcher
