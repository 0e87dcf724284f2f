// Stands in for the demo launcher in tests/scripts/demo_end.sh, which watches scripts/demo-session end
// the world after it. Started with console arguments it ends at once. Otherwise it is a window that ends
// after MV_STUB_LIVE_MS milliseconds, or at a signal when that is not set; with MV_STUB_RELAUNCH it first
// hands over to a new process of itself as after a self-update, through the launcher's own relaunch (in a
// session of its own, with "--relaunched"). Each process appends "start <pid>" and, when it ends by
// itself, "end <pid> <microseconds since the epoch>" to MV_STUB_LOG.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "mv/platform/process.hpp"
#include "mv/selfupdate/relaunch.hpp"

namespace {

void log_line(const std::string& line) {
    if (const char* path = std::getenv("MV_STUB_LOG")) std::ofstream(path, std::ios::app) << line << '\n';
}

int end_now() {
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    log_line(fmt::format("end {} {}", ::getpid(), now.count()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    log_line(fmt::format("start {}", ::getpid()));
    const bool relaunched = argc > 1 && std::string_view(argv[1]) == mv::selfupdate::kRelaunchedArg;
    if (argc > 1 && !relaunched) return end_now();
    if (!relaunched && std::getenv("MV_STUB_RELAUNCH")) {
        auto exe = mv::platform::current_executable();
        if (!exe) return 3;
        (void)mv::selfupdate::relaunch_and_exit(*exe, {std::string(mv::selfupdate::kRelaunchedArg)});
        return 4;
    }
    const char* live_ms = std::getenv("MV_STUB_LIVE_MS");
    if (!live_ms) {
        for (;;) ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(live_ms)));
    return end_now();
}
