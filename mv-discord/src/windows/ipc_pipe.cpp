#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "../ipc_io.hpp"
#include "mv/common/win_path.hpp"

namespace mv::discord {
namespace {

// What both handles of one connection share: the event that ends every transfer on it. A pipe handle
// cannot be shut down as a socket can, and a read started after a cancel would wait again; the event
// stays set, so no transfer waits once the connection was shut down.
struct PipeState {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~PipeState() {
        if (stop) CloseHandle(stop);
    }
    PipeState() = default;
    PipeState(const PipeState&) = delete;
    PipeState& operator=(const PipeState&) = delete;
};

std::mutex g_states_mutex;
std::unordered_map<int, std::shared_ptr<PipeState>> g_states;

std::shared_ptr<PipeState> state_of(int fd) {
    std::lock_guard lock(g_states_mutex);
    auto it = g_states.find(fd);
    return it == g_states.end() ? nullptr : it->second;
}

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

Error pipe_failure(std::string_view action, DWORD error) {
    return Error::format("{}: {}", action, win::win32_message(error)).with_detail(win::errno_from_win32(error));
}

// A descriptor that owns `handle`; the handle is closed when that fails.
int adopt(HANDLE handle) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

// One overlapped transfer of at most `size` bytes, waited for; the count moved, or the error.
Result<DWORD> transfer(const IpcHandle& handle, bool write, void* data, DWORD size, std::string_view action) {
    auto state = state_of(handle.fd());
    if (!state) return std::unexpected(Error::format("{}: the connection is closed", action).with_detail(EBADF));
    if (WaitForSingleObject(state->stop, 0) == WAIT_OBJECT_0)
        return std::unexpected(Error::format("{}: the connection was shut down", action).with_detail(ECONNRESET));
    const HANDLE file = os_handle(handle.fd());
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return std::unexpected(pipe_failure(action, GetLastError()));
    const BOOL started = write ? WriteFile(file, data, size, nullptr, &ov) : ReadFile(file, data, size, nullptr, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = GetLastError();
        CloseHandle(ov.hEvent);
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
            return std::unexpected(Error("Discord closed the connection").with_detail(ECONNRESET));
        return std::unexpected(pipe_failure(action, error));
    }
    const HANDLE waits[2] = {ov.hEvent, state->stop};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) CancelIoEx(file, &ov);
    DWORD moved = 0;
    const BOOL done = GetOverlappedResult(file, &ov, &moved, TRUE);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(ov.hEvent);
    if (done) return moved;
    if (error == ERROR_OPERATION_ABORTED)
        return std::unexpected(Error::format("{}: the connection was shut down", action).with_detail(ECONNRESET));
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
        return std::unexpected(Error("Discord closed the connection").with_detail(ECONNRESET));
    return std::unexpected(pipe_failure(action, error));
}

}  // namespace

namespace detail {

Status read_exact(const IpcHandle& reader, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const DWORD n = TRY(transfer(reader, false, out + got, static_cast<DWORD>(size - got), "reading from Discord"));
        // A message pipe may deliver an empty message; only a broken pipe ends the stream.
        got += n;
    }
    return {};
}

Status write_all(const IpcHandle& writer, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const DWORD n = TRY(transfer(writer, true, const_cast<char*>(bytes.data() + sent),
                                     static_cast<DWORD>(bytes.size() - sent), "writing to Discord"));
        sent += n;
    }
    return {};
}

Result<IpcConnection> connect_one(const std::filesystem::path& path) {
    const std::string shown = path.string();
    // Overlapped: the reader blocks on the pipe while the worker writes to it, which a synchronous pipe
    // handle would make wait for each other. Not a file: Discord's named pipe.
    HANDLE pipe = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return std::unexpected(pipe_failure(fmt::format("connecting {}", shown), GetLastError()));
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), pipe, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        const DWORD error = GetLastError();
        CloseHandle(pipe);
        return std::unexpected(pipe_failure(fmt::format("duplicating {}", shown), error));
    }
    IpcHandle writer(adopt(pipe));
    IpcHandle reader(adopt(copy));
    if (!writer || !reader)
        return std::unexpected(Error::format("connecting {}: no descriptor left", shown).with_detail(EMFILE));
    auto state = std::make_shared<PipeState>();
    if (!state->stop) return std::unexpected(pipe_failure(fmt::format("connecting {}", shown), GetLastError()));
    {
        std::lock_guard lock(g_states_mutex);
        g_states[writer.fd()] = state;
        g_states[reader.fd()] = state;
    }
    return IpcConnection{std::move(writer), std::move(reader)};
}

}  // namespace detail

void IpcHandle::close() {
    if (fd_ < 0) return;
    {
        std::lock_guard lock(g_states_mutex);
        g_states.erase(fd_);
    }
    _close(fd_);
    fd_ = -1;
}

void IpcHandle::shut_down() {
    if (fd_ < 0) return;
    if (auto state = state_of(fd_)) SetEvent(state->stop);
    CancelIoEx(os_handle(fd_), nullptr);
}

// Discord's pipes are in the system's pipe namespace, whatever the environment says.
std::filesystem::path ipc_socket_dir(const platform::EnvReader&) { return std::filesystem::path(L"\\\\?\\pipe"); }

}  // namespace mv::discord
