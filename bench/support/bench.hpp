#pragma once
// What the benchmarks share: clocks, running an outside tool as a process with its time and CPU, medians,
// and the one line per figure that scripts/bench gathers into its table:
//
//     RESULT<TAB>work<TAB>figure<TAB>value<TAB>goal<TAB>ok|MISSED<TAB>what the value is made of<TAB>how

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace mv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double cpu_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU time of this process so far, every thread counted.
inline double own_cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpu_seconds(r);
}

inline double user_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec) + static_cast<double>(r.ru_utime.tv_usec) / 1e6;
}

inline double own_user_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return user_seconds(r);
}

struct ProcessRun {
    int status = -1;  // the wait status
    double wall = 0;  // seconds from spawn to exit
    double cpu = 0;   // user + system seconds of the process
    double user = 0;  // of which in user space
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs argv[0] (a full path or a name looked up in PATH) with standard output sent to `out` and
// standard error to /dev/null, in `cwd` when given; `env` replaces the environment when not empty.
inline ProcessRun run_process(const std::vector<std::string>& argv, const fs::path& out = "/dev/null",
                              const fs::path& cwd = {}, const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    ProcessRun run;
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return run;
    rusage r{};
    wait4(pid, &run.status, 0, &r);
    run.wall = seconds_since(start);
    run.cpu = cpu_seconds(r);
    run.user = user_seconds(r);
    return run;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processors this process may run on, as taskset gave them (the processes it starts inherit them).
inline std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    return out;
}

inline int online_cpus() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

// A taskset list such as "0-3,6".
inline std::string cpu_list(const std::vector<int>& cpus) {
    std::string out;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += j == i ? fmt::format("{}", cpus[i]) : fmt::format("{}-{}", cpus[i], cpus[j]);
        i = j + 1;
    }
    return out;
}

// How both sides of a row were placed: "both on 4 of 8 cores (0-3)".
inline std::string cores_note() {
    const auto cpus = allowed_cpus();
    return fmt::format("both on {} of {} cores ({})", cpus.size(), online_cpus(), cpu_list(cpus));
}

// Keeps this process, and what it starts from now on, on `cpus`.
inline bool pin_self(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The folder of this benchmark's executable, where its helper programs are built too.
inline fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// One figure of the table; `value` at or under `goal` meets it. `how` says how each side was run (as
// processes or in-process, on which data, how many rounds), so that a reader can judge the comparison.
inline bool report(std::string_view work, std::string_view figure, double value, double goal, std::string_view detail,
                   std::string_view how = {}) {
    const bool ok = value <= goal;
    std::printf("RESULT\t%.*s\t%.*s\t%.3g\t%.3g\t%s\t%.*s\t%.*s\n", static_cast<int>(work.size()), work.data(),
                static_cast<int>(figure.size()), figure.data(), value, goal, ok ? "ok" : "MISSED",
                static_cast<int>(detail.size()), detail.data(), static_cast<int>(how.size()), how.data());
    std::fflush(stdout);
    return ok;
}

}  // namespace mv::bench
