/*
 * Runs a command-line tool with no window, captures its standard output, standard error and exit
 * code, and uses it to add, remove or look up the value kRunValueName under kRunKey through the
 * registry tool at reg_exe_. run_captured hands the child pipe write ends plus the null device as
 * input. When an attribute list can be built, only those three handles are inherited. judge turns
 * one run into a Status. disable queries before deleting, so a value that is already gone counts
 * as success.
 */
#include "mv/platform/startup_entry.hpp"

#include <windows.h>

#include <thread>

#include "mv/common/utf8.hpp"
#include "mv/common/win_path.hpp"
#include "mv/platform/process.hpp"

#include "handle.hpp"

namespace mv::platform {

namespace {

// Stops when ReadFile fails, which happens once every write end is closed, or when it returns zero
// bytes.
std::string drain(HANDLE read_end) {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

// A failed launch keeps its own error with added context. A nonzero exit reports the tool's
// standard error, with invalid UTF-8 replaced.
Status judge(const Result<CapturedRun>& run) {
    if (!run) return std::unexpected(Error(run.error()).context("updating Windows startup settings"));
    if (run->exit_code != 0) return fail("Could not update startup settings: {}", utf8::replace_invalid(run->err));
    return {};
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write, in_null;
    if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inherit, 0))
        return std::unexpected(win::last_error());
    // The read ends stay with this process, so the child inherits only the write ends.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    // No input: the tool reads an empty stream, never the launcher's console. Not a file: the null device.
    *in_null.out() =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    HANDLE list[3] = {in_null.get(), out_write.get(), err_write.get()};
    SIZE_T attr_size = 0;
    // This first call passes no list and only reports the size that is needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<std::byte> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    // If NUL could not be opened or the list fails to build, the child falls back to inheriting
    // every inheritable handle of this process.
    const bool have_list =
        in_null.get() != INVALID_HANDLE_VALUE && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
        UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, sizeof list, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_null.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = err_write.get();
    if (have_list) si.lpAttributeList = attrs;

    std::wstring command_line = win::widen(windows_command_line(win::narrow(program.native()), args));
    PROCESS_INFORMATION pi{};
    // A bare tool name is looked up the system's way (its own folders first, then PATH).
    const bool bare = !program.has_parent_path();
    const BOOL ok = CreateProcessW(bare ? nullptr : program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                                   &si.StartupInfo, &pi);
    // The error is taken before DeleteProcThreadAttributeList runs, because that call could change
    // the last error.
    const DWORD error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attrs);
    if (!ok) return std::unexpected(win::win32_error(error));
    Handle process(pi.hProcess);
    CloseHandle(pi.hThread);
    // Our copies of the write ends go, so that the reads end when the tool ends.
    out_write.reset();
    err_write.reset();

    CapturedRun run;
    // Standard error is read on its own thread. Otherwise a child that fills the error pipe while
    // this thread waits on output would block both sides for good.
    std::thread err_reader([&] { run.err = drain(err_read.get()); });
    run.out = drain(out_read.get());
    err_reader.join();
    // The pipes can reach their end before the process has exited, so the exit code is read only
    // after this wait.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.exit_code = static_cast<int>(code);
    return run;
}

std::shared_ptr<StartupEntry> system_startup_entry(EnvReader) { return std::make_shared<RunKeyStartupEntry>(); }

RunKeyStartupEntry::RunKeyStartupEntry(std::filesystem::path reg_exe) : reg_exe_(std::move(reg_exe)) {}

Status RunKeyStartupEntry::enable(const std::filesystem::path& executable) {
    // The quotes are part of the stored data, so that a path with spaces starts the right program.
    const std::string data = "\"" + win::narrow(executable.native()) + "\"";
    return judge(run_captured(
        reg_exe_, {"add", std::string(kRunKey), "/v", std::string(kRunValueName), "/t", "REG_SZ", "/d", data, "/f"}));
}

Status RunKeyStartupEntry::disable() {
    auto query = run_captured(reg_exe_, {"query", std::string(kRunKey), "/v", std::string(kRunValueName)});
    if (!query) return std::unexpected(std::move(query).error());
    // A query that exits nonzero means there is nothing to delete. For example, a query that exits
    // with code 1 makes disable return success without running delete.
    if (query->exit_code != 0) return {};
    return judge(run_captured(reg_exe_, {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"}));
}

Result<bool> RunKeyStartupEntry::is_enabled() {
    auto query = TRY(run_captured(reg_exe_, {"query", std::string(kRunKey), "/v", std::string(kRunValueName)}));
    // Only a failed launch is an error. An exit code of 0 means the value was found, and any other
    // code reads as not enabled.
    return query.exit_code == 0;
}

}  // namespace mv::platform
