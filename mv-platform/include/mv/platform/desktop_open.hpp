#pragma once
// Opening a web link or a folder with the handler the user's desktop chose for it. Called by the commands
// that open a folder or a link, on the thread that delivers commands: the window's event loop, which is why
// an opener never waits long.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::platform {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Opens an address or a file-system path. Fails with "could not open {} (code {})" when the handler
    // reports a failure.
    virtual Status open(std::string_view target) = 0;
};

// The system's opener: the shell's "open" verb on Windows, xdg-open on Linux.
std::shared_ptr<DesktopOpener> system_desktop_opener();

#ifdef _WIN32

// The Windows shell's "open" verb (ShellExecuteW, no owner window, SW_SHOWNORMAL). A result of 32 or
// less is the failure "could not open {} (code {})".
class ShellOpener final : public DesktopOpener {
public:
    Status open(std::string_view target) override;
};

#else

// Hands the target to `xdg-open` (or the given program) as its one argument, never through a shell.
// Waits at most `wait_limit` for its verdict: the caller is usually the window's own thread.
class XdgOpener final : public DesktopOpener {
public:
    explicit XdgOpener(std::filesystem::path program = "xdg-open",
                       std::chrono::milliseconds wait_limit = std::chrono::seconds(5));
    Status open(std::string_view target) override;

private:
    std::filesystem::path program_;
    std::chrono::milliseconds wait_limit_;
};

#endif

}  // namespace mv::platform
