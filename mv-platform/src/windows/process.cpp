/*
 * Starts child processes on Windows and finds the launcher's own executable. start checks the
 * spec, builds the command line and a UTF-16 environment block that merges the requested variables
 * into the launcher's own. It then limits inheritance to duplicated copies of the three standard
 * handles and calls CreateProcessW. The new process handle is wrapped in WindowsChildProcess,
 * whose wait caches the exit code and releases the handle once the process has ended.
 */
#include "mv/platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>
#include <vector>
#include <cwctype>

#include "mv/common/win_path.hpp"

#include "handle.hpp"

namespace mv::platform {

namespace {

class WindowsChildProcess final : public ChildProcess {
public:
    WindowsChildProcess(Handle process, int pid) : process_(std::move(process)), pid_(pid) {}

    int pid() const override { return pid_; }

    // No limit waits forever, and a timeout yields an empty optional. After a successful wait the
    // code is cached and the handle closed, so later calls return the cached code without touching
    // the handle.
    Result<std::optional<int>> wait(std::optional<std::chrono::milliseconds> limit) override {
        if (exit_code_) return exit_code_;
        // Clamped below INFINITE so a very long limit stays finite; a negative limit becomes 0, a
        // single check.
        const DWORD ms =
            limit ? static_cast<DWORD>(std::clamp<std::int64_t>(limit->count(), 0, INFINITE - 1)) : INFINITE;
        const DWORD r = WaitForSingleObject(process_.get(), ms);
        if (r == WAIT_TIMEOUT) return std::nullopt;
        if (r != WAIT_OBJECT_0) return std::unexpected(win::last_error().context("waiting for process {}", pid_));
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code))
            return std::unexpected(win::last_error().context("waiting for process {}", pid_));
        // Exit codes are 32-bit words; a crash's NTSTATUS shows as the negative number it is.
        exit_code_ = static_cast<int>(code);
        process_.reset();
        return exit_code_;
    }

private:
    Handle process_;
    int pid_;
    std::optional<int> exit_code_;
};

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A NUL would cut the string short at the Win32 boundary, and a name holding '=' would split the
// block's "name=value" entry in the wrong place.
Status check_spec(const ProcessSpec& spec) {
    if (spec.program.empty()) return fail("no program to start");
    if (spec.program.native().find(L'\0') != std::wstring::npos) return fail("the program path holds a NUL character");
    if (spec.program.native().find(L'"') != std::wstring::npos) return fail("the program path holds a quote");
    for (const auto& arg : spec.args) {
        if (holds_nul(arg)) return fail("an argument holds a NUL character");
    }
    for (const auto& [name, value] : spec.env) {
        if (name.empty() || name.find('=') != std::string::npos || holds_nul(name))
            return fail("invalid environment variable name \"{}\"", name);
        if (holds_nul(value)) return fail("the value of {} holds a NUL character", name);
    }
    return {};
}

// Windows compares variable names without regard to case; lengths must match before characters are
// compared.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// The launcher's environment with the requested variables added or replaced; names compare without
// regard to case, as Windows compares them.
std::wstring environment_block(const ProcessSpec& spec) {
    std::vector<std::pair<std::wstring, std::wstring>> added;
    for (const auto& [name, value] : spec.env) {
        const std::wstring wide = win::widen(name);
        // A later name replaces an earlier one that differs only in case; for example, Path=a
        // followed by PATH=b leaves only PATH=b.
        std::erase_if(added, [&](const auto& e) { return same_name(e.first, wide); });
        added.emplace_back(wide, win::widen(value));
    }
    std::wstring block;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        for (const wchar_t* e = current; *e; e += std::wcslen(e) + 1) {
            std::wstring_view entry(e);
            // Entries such as "=C:=C:\dir" start with "=": their name runs to the second one.
            const auto eq = entry.find(L'=', 1);
            const std::wstring_view name = entry.substr(0, eq);
            // An inherited variable that is being replaced is dropped here; its new value is
            // appended after the inherited ones.
            if (std::ranges::any_of(added, [&](const auto& a) { return same_name(a.first, name); })) continue;
            block.append(entry);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : added) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    // A final extra NUL ends the block after the last entry's own NUL.
    block.push_back(L'\0');
    return block;
}

// Inheritable copies of the launcher's standard handles, handed to the child and nothing else.
struct StdHandles {
    // Own the duplicated handles, so they close when this object goes, after CreateProcessW has
    // given the child its copies.
    std::array<Handle, 3> copies;
    std::vector<HANDLE> list;

    StdHandles() {
        const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            HANDLE h = GetStdHandle(ids[i]);
            HANDLE copy = nullptr;
            // A missing or failed standard handle leaves its slot null and out of the list.
            if (h && h != INVALID_HANDLE_VALUE &&
                DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                copies[i] = Handle(copy);
                if (std::ranges::find(list, copy) == list.end()) list.push_back(copy);
            }
        }
    }
    HANDLE get(int i) const { return copies[i].get(); }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> SystemProcessStarter::start(const ProcessSpec& spec) {
    TRY(check_spec(spec));
    // Kept in a mutable string, since CreateProcessW may write into the command-line buffer it is
    // given.
    std::wstring command_line = win::widen(windows_command_line(win::narrow(spec.program.native()), spec.args));
    std::wstring env = environment_block(spec);
    const std::wstring program = win::api_path(spec.program);
    // An empty working directory passes null, so the child starts in the launcher's current
    // directory.
    const std::wstring working = spec.working_dir ? spec.working_dir->native() : std::wstring();

    StdHandles std_handles;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std_handles.get(0);
    si.StartupInfo.hStdOutput = std_handles.get(1);
    si.StartupInfo.hStdError = std_handles.get(2);

    // Only the listed handles are inherited: sockets and files the launcher holds stay out of the child.
    SIZE_T attr_size = 0;
    // This first call only reports the size the attribute list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<std::byte> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    // If there are no handles, or the list cannot be set up, inheritance is turned off entirely
    // below, so the child receives no handles.
    bool have_list = !std_handles.list.empty() && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                     UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, std_handles.list.data(),
                                               std_handles.list.size() * sizeof(HANDLE), nullptr, nullptr);
    if (have_list) si.lpAttributeList = attrs;

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // A detached child gets no console and its own process group; otherwise it runs without a
    // console window.
    flags |= spec.detached ? DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP : CREATE_NO_WINDOW;

    PROCESS_INFORMATION pi{};
    // With PATH search the system looks the program up from the command line's first word.
    const BOOL ok = CreateProcessW(spec.search_path ? nullptr : program.c_str(), command_line.data(), nullptr, nullptr,
                                   have_list ? TRUE : FALSE, flags, env.data(),
                                   working.empty() ? nullptr : working.c_str(), &si.StartupInfo, &pi);
    // The error is captured before DeleteProcThreadAttributeList, which could overwrite it.
    const DWORD error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attrs);
    if (!ok) return std::unexpected(win::win32_error(error));
    // The thread handle is never used, so only the process handle is kept.
    CloseHandle(pi.hThread);
    return std::make_unique<WindowsChildProcess>(Handle(pi.hProcess), static_cast<int>(pi.dwProcessId));
}

Result<std::unique_ptr<ChildProcess>> start_process(const ProcessSpec& spec) {
    return SystemProcessStarter().start(spec);
}

std::optional<std::string> environment_left_out(const std::vector<std::pair<std::string, std::string>>&) {
    return std::nullopt;
}

Result<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When n equals the buffer size the name was cut short, so the buffer doubles and the call
        // repeats, for example from 260 to 520 characters.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(win::last_error().context("finding the launcher's executable"));
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace mv::platform
