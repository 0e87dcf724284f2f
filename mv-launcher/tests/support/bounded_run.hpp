// A program run to its end from a test, as the start of a player's machine would run it: exactly the
// environment given, its output in a file, and a bound that only a hang outlasts.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bounded_run {

// How the program ended: its exit code, or the signal that ended it. Neither when it could not be started or
// did not end within the bound (then a failure is added).
struct Ended {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// Runs `args` (the program's path first) with exactly `env` ("NAME=value" texts), its output to `out_file`,
// under `mask` when given, and with a file-size limit of `size_limit` bytes unless it is 0 (the program is
// then ended by SIGXFSZ when it writes past it), until it ends.
inline Ended run(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& out_file,
                 std::optional<mode_t> mask = std::nullopt, rlim_t size_limit = 0) {
    std::vector<char*> envp;
    for (auto& t : env) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return {};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        if (mask) ::umask(*mask);
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (size_limit != 0) {
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = size_limit;
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0) return {};
    // A bound that only a hang outlasts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end: " << args.front();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Ended ended;
    if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

}  // namespace bounded_run

#endif
