/*
 * Hands a target to the Windows shell's "open" verb, so the shell's registered handler opens it.
 */
#include "mv/platform/desktop_open.hpp"

#include <windows.h>
#include <shellapi.h>

#include "mv/common/win_path.hpp"

namespace mv::platform {

std::shared_ptr<DesktopOpener> system_desktop_opener() { return std::make_shared<ShellOpener>(); }

Status ShellOpener::open(std::string_view target) {
    const std::wstring wide = win::widen(target);
    const auto r =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success; any lower value is reported as the code.
    if (r <= 32) return fail("could not open {} (code {})", target, static_cast<long long>(r));
    return {};
}

}  // namespace mv::platform
