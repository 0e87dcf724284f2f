#include "mv/selfupdate/relaunch.hpp"
#include "mv/common/sys_io.hpp"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "mv/common/utf8.hpp"

namespace mv::selfupdate {

namespace fs = std::filesystem;

platform::ProcessSpec build_relaunch_command(const fs::path& exe, std::vector<std::string> args, int parent_pid) {
    platform::ProcessSpec spec;
    spec.program = exe;
    spec.args = std::move(args);
    spec.working_dir = exe.parent_path();
    // The new launcher outlives this one: nothing that ends the old one's terminal or group may end it.
    spec.detached = true;
    spec.env.emplace_back(std::string(kRelaunchedFromEnv), fmt::format("{}", parent_pid));
    return spec;
}

Status relaunch_and_exit(const fs::path& exe, std::vector<std::string> args, platform::ProcessStarter& starter,
                         const std::function<void(int)>& exit_process) {
    // The child is released at once: nothing here waits for it.
    auto child = starter.start(build_relaunch_command(exe, std::move(args), sys::process_id()));
    if (!child) return std::unexpected(std::move(child).error().context(std::string(kRelaunchFailed)));
    exit_process(0);
    return {};
}

Status relaunch_and_exit(const fs::path& exe, std::vector<std::string> args) {
    platform::SystemProcessStarter starter;
    // The update runs on a worker thread while the window's loop and other threads still run: exit()
    // would run the static destructors under them (a crash at exit, seen after a relaunch). Nothing is
    // left to save, the log is written line by line, and the system releases the instance lock.
    return relaunch_and_exit(exe, std::move(args), starter, [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    });
}

std::optional<std::uint32_t> parse_relaunched_from(std::string_view value) {
    if (!utf8::is_valid(value)) return std::nullopt;
    std::string_view digits = utf8::trim(value);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

void cleanup_after_relaunch(const platform::EnvReader& env, const platform::PidWaiter& wait) {
    const auto value = env ? env(kRelaunchedFromEnv) : std::nullopt;
    if (!value) return;
    const auto pid = parse_relaunched_from(*value);
    // No process of this system has id 0 or one above INT_MAX, and waiting for ourselves would only
    // hold the start-up for the whole limit.
    if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX) || static_cast<int>(*pid) == sys::process_id())
        return;
    (void)wait(static_cast<int>(*pid), kPreviousLauncherWait);
}

void cleanup_after_relaunch(const platform::EnvReader& env) {
    cleanup_after_relaunch(env, &platform::wait_for_pid_exit);
}

void remove_launcher_leftovers(const fs::path& exe) {
    const fs::path folder = exe.parent_path();
    const std::string name = utf8::replace_invalid(exe.filename().string());
    if (folder.empty() || name.empty()) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string entry = utf8::replace_invalid(it->path().filename().string());
        if (!entry.starts_with(name)) continue;
        const std::string_view rest = std::string_view(entry).substr(name.size());
        if ((rest.starts_with(".old-") || rest.starts_with(".new-")) && rest.size() > 5) {
            std::error_code ignored;
            if (fs::is_directory(it->symlink_status(ignored))) continue;
            fs::remove(it->path(), ignored);
        }
    }
}

void clean_old_launcher_files() {
    auto exe = platform::current_executable();
    if (!exe) return;
    remove_launcher_leftovers(*exe);
}

}  // namespace mv::selfupdate
