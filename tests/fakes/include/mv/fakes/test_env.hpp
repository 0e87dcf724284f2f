#pragma once
// Small test helpers that differ between the systems: a fresh temporary folder, and changing the
// process environment.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace mv::fakes {

// A new, empty folder under the system's temporary folder; its name starts with `prefix`.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    std::abort();
}

// Sets (or with a null value removes) a variable of this process's environment.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    // The C runtime's copy and the system's environment both, as code may read either; an empty value
    // removes the variable.
    _putenv_s(name, value ? value : "");
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

#ifndef _WIN32
// The id of a process that has ended and been reaped: the writer of a leftover file that no longer runs.
inline int ended_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
#endif

}  // namespace mv::fakes
