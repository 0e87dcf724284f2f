#include "mv/platform/desktop_open.hpp"

#include <pthread.h>

#include <memory>
#include <thread>

#include "mv/platform/process.hpp"

namespace mv::platform {

std::shared_ptr<DesktopOpener> system_desktop_opener() { return std::make_shared<XdgOpener>(); }

XdgOpener::XdgOpener(std::filesystem::path program, std::chrono::milliseconds wait_limit)
    : program_(std::move(program)), wait_limit_(wait_limit) {}

Status XdgOpener::open(std::string_view target) {
    ProcessSpec spec;
    spec.program = program_;
    spec.search_path = true;
    // xdg-open reads a first argument that starts with '-' as an option; such a target can only be a
    // relative path (an address starts with its scheme), and "./" keeps its meaning.
    spec.args.push_back(target.starts_with('-') ? "./" + std::string(target) : std::string(target));
    auto child = start_process(spec);
    if (!child) return std::unexpected(std::move(child).error().context("could not open {}", target));

    // xdg-open usually hands over to the handler and ends at once, and its exit code says whether that
    // worked. Some handlers keep it waiting for as long as they run: then it counts as opened, and a
    // small thread collects its end so that no zombie is left.
    auto code = (*child)->wait(wait_limit_);
    if (!code) return std::unexpected(std::move(code).error().context("could not open {}", target));
    if (!*code) {
        std::thread([process = std::shared_ptr<ChildProcess>(std::move(*child))] {
            ::pthread_setname_np(::pthread_self(), "mv-open-reaper");
            (void)process->wait(std::nullopt);
        }).detach();
        return {};
    }
    if (**code != 0) return fail("could not open {} (code {})", target, **code);
    return {};
}

}  // namespace mv::platform
