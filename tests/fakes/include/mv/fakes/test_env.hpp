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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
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

// A runtime folder (XDG_RUNTIME_DIR) of this test process's own for the launchers it starts as `owner`:
// the launcher holds its single-instance lock there, so launchers of tests that run side by side never
// meet, while two that one test starts do. Made once per owner (0700) and removed when the process ends.
inline std::string own_runtime_dir(uid_t owner = ::geteuid()) {
    struct Folders {
        std::map<uid_t, std::filesystem::path> made;
        ~Folders() {
            std::error_code ec;
            for (const auto& [uid, folder] : made) std::filesystem::remove_all(folder, ec);
        }
    };
    static Folders folders;
    auto& folder = folders.made[owner];
    if (folder.empty()) {
        folder = make_temp_dir("mv-run-" + std::to_string(owner));
        if (::chown(folder.c_str(), owner, static_cast<gid_t>(owner)) != 0 || ::chmod(folder.c_str(), 0700) != 0)
            std::abort();
    }
    return folder.string();
}
#endif

}  // namespace mv::fakes
