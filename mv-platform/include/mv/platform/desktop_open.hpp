#pragma once
// Opening a web link or a folder with the handler the user's desktop chose for it.

#include <chrono>
#include <filesystem>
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

// Hands the target to `xdg-open` (or the given program) as its one argument, never through a shell.
class XdgOpener final : public DesktopOpener {
public:
    explicit XdgOpener(std::filesystem::path program = "xdg-open",
                       std::chrono::milliseconds wait_limit = std::chrono::seconds(10));
    Status open(std::string_view target) override;

private:
    std::filesystem::path program_;
    std::chrono::milliseconds wait_limit_;
};

}  // namespace mv::platform
