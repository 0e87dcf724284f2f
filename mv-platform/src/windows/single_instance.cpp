#include "mv/platform/single_instance.hpp"

#include <windows.h>

#include <thread>

#include "mv/common/win_path.hpp"

#include "handle.hpp"

namespace mv::platform {

namespace {

// A message is one short word; anything longer is not from a launcher.
constexpr DWORD kMaxMessage = 256;
// Neither side lets a silent peer hold it up for longer than this.
constexpr DWORD kPeerTimeoutMs = 1000;

// Waits for an overlapped operation for at most `ms` (INFINITE allowed) or until `stop` is set; cancels
// it otherwise. True when it completed, with the byte count in `done`.
bool finish_overlapped(HANDLE file, OVERLAPPED& ov, DWORD ms, HANDLE stop, DWORD& done) {
    HANDLE events[2] = {ov.hEvent, stop};
    const DWORD r = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, ms);
    if (r != WAIT_OBJECT_0) {
        CancelIoEx(file, &ov);
        GetOverlappedResult(file, &ov, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(file, &ov, &done, FALSE) != FALSE;
}

class MutexInstanceLock final : public InstanceLock {
public:
    MutexInstanceLock(HANDLE mutex, std::wstring pipe_name, InstanceMessageHandler handler)
        : mutex_(mutex),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          pipe_name_(std::move(pipe_name)),
          handler_(std::move(handler)) {
        // The first pipe exists before the lock is handed out, so a later instance always finds it.
        HANDLE first = create_pipe(true);
        thread_ = std::thread([this, first] { listen_loop(first); });
    }

    ~MutexInstanceLock() override {
        SetEvent(stop_.get());
        thread_.join();
    }

    MutexInstanceLock(const MutexInstanceLock&) = delete;
    MutexInstanceLock& operator=(const MutexInstanceLock&) = delete;

private:
    HANDLE create_pipe(bool first) {
        DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        // The first instance of the pipe proves that no other process serves this name.
        if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        return CreateNamedPipeW(pipe_name_.c_str(), open_mode,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                kMaxMessage, kMaxMessage, 0, nullptr);
    }

    void listen_loop(HANDLE first) {
        for (HANDLE next = first;; next = create_pipe(false)) {
            Handle pipe(next);
            if (!pipe.valid()) return;
            Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            DWORD ignored = 0;
            if (!ConnectNamedPipe(pipe.get(), &ov)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_PENDING) {
                    if (!finish_overlapped(pipe.get(), ov, INFINITE, stop_.get(), ignored)) {
                        if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
                        continue;
                    }
                } else if (error != ERROR_PIPE_CONNECTED) {
                    continue;
                }
            }
            serve_one(pipe.get(), event.get());
            if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
        }
    }

    void serve_one(HANDLE pipe, HANDLE event) {
        char buf[kMaxMessage];
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        bool read = ReadFile(pipe, buf, sizeof buf, &got, &ov) != FALSE;
        if (!read && GetLastError() == ERROR_IO_PENDING)
            read = finish_overlapped(pipe, ov, kPeerTimeoutMs, stop_.get(), got);
        // A message longer than the buffer (ERROR_MORE_DATA) is not from a launcher.
        if (read && handler_) {
            // The handler is the caller's code: whatever it throws must not end the process from this thread.
            try {
                handler_(std::string_view(buf, got));
            } catch (...) {}
        }
        // Disconnecting only now tells the sender that its message was handled.
        FlushFileBuffers(pipe);
        DisconnectNamedPipe(pipe);
    }

    Handle mutex_;
    Handle stop_;
    std::wstring pipe_name_;
    InstanceMessageHandler handler_;
    std::thread thread_;
};

void tell_holder(const std::wstring& pipe_name, std::string_view message) {
    for (int round = 0; round < 2; ++round) {
        // not a file: the running launcher's named pipe
        Handle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
        if (!pipe.valid()) {
            // Another sender is being served: wait for the pipe once. No pipe at all: a holder in the
            // middle of starting, which holds the lock all the same.
            if (GetLastError() == ERROR_PIPE_BUSY && round == 0 && WaitNamedPipeW(pipe_name.c_str(), kPeerTimeoutMs))
                continue;
            return;
        }
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        DWORD done = 0;
        bool written = WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &done, &ov) != FALSE;
        if (!written && GetLastError() == ERROR_IO_PENDING)
            written = finish_overlapped(pipe.get(), ov, kPeerTimeoutMs, nullptr, done);
        if (!written) return;
        // Wait (briefly) until the holder has handled the message and disconnected.
        char ignored[16];
        ResetEvent(event.get());
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        if (!ReadFile(pipe.get(), ignored, sizeof ignored, &done, &ov) && GetLastError() == ERROR_IO_PENDING)
            finish_overlapped(pipe.get(), ov, kPeerTimeoutMs, nullptr, done);
        return;
    }
}

}  // namespace

std::unique_ptr<SingleInstance> system_single_instance() { return std::make_unique<MutexSingleInstance>(); }

std::wstring instance_pipe_name(std::string_view name) {
    std::wstring pipe = LR"(\\.\pipe\)";
    for (wchar_t c : win::widen(name)) pipe += c == L'\\' ? L'-' : c;
    wchar_t user[257] = {};
    DWORD size = 257;
    if (GetUserNameW(user, &size)) pipe += L"-" + std::wstring(user);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    pipe += L"-" + std::to_wstring(session);
    return pipe;
}

Result<std::unique_ptr<InstanceLock>> MutexSingleInstance::attempt(std::string_view name, std::string_view message,
                                                                   InstanceMessageHandler on_message) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, win::widen(name).c_str());
    if (!mutex) return std::unexpected(win::last_error().context("creating the instance lock"));
    const std::wstring pipe = instance_pipe_name(name);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        tell_holder(pipe, message);
        return nullptr;
    }
    return std::make_unique<MutexInstanceLock>(mutex, pipe, std::move(on_message));
}

}  // namespace mv::platform
