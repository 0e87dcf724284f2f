#pragma once
// One launcher per user: the first process holds a named lock, a later one asks it to show itself. The
// program's entry makes the attempt on its main thread, before the window; the messages arrive on the
// lock's own listener thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::platform {

// What a later instance sends to the holder: show and focus your main window.
inline constexpr std::string_view kShowMessage = "show";

// Called on the lock's own listener thread with each message a later instance sends.
using InstanceMessageHandler = std::function<void(std::string_view message)>;

// Holding one is holding the lock; destroying it releases the lock and stops its listener.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // One attempt at the lock `name`. When this process gets it, the result holds it and `on_message`
    // receives what later instances send (with no handler it takes none: later instances find the lock
    // held, and their message goes nowhere). When another process of this user holds it, that process is
    // sent `message` and the result is nullptr. An error says why the lock could not be taken for another
    // reason (another user's holder, say): then nobody can tell whether a process of this user holds it.
    virtual Result<std::unique_ptr<InstanceLock>> attempt(std::string_view name, std::string_view message,
                                                          InstanceMessageHandler on_message) = 0;
};

// The system's lock: a named mutex on Windows; on Linux a lock in the user's runtime folder where that folder is
// the user's alone, else an abstract socket.
std::unique_ptr<SingleInstance> system_single_instance();

#ifdef _WIN32

// The lock is the named mutex `name` (CreateMutexW, initially owned, kept until the holder ends). The
// holder listens on a named pipe of this user and session that carries the lock's name; a later
// instance that finds the mutex taken sends its message there.
class MutexSingleInstance final : public SingleInstance {
public:
    Result<std::unique_ptr<InstanceLock>> attempt(std::string_view name, std::string_view message,
                                                  InstanceMessageHandler on_message) override;
};

// The pipe's path for lock `name`: "\\.\pipe\" followed by the name with "\" made "-", the user's
// name and the session id.
std::wstring instance_pipe_name(std::string_view name);

#else

// In a folder only this user may change (the runtime folder), the lock is a file there that the holder keeps
// locked (the kernel lets go of it when the holder ends, however it ends) and the holder listens on a socket
// beside it; both are reached through the folder's descriptor, so that the socket's name fits its address
// however long the folder's path. Nobody else can take or plant either name. Without such a folder, the
// lock is an abstract Unix socket whose name carries the lock's name and the user id: binding it is holding
// the lock, but any user may bind any abstract name first, which is an error (a holder of this user's
// listens at once, even without a handler, so one that answers nobody is not one). Both sides check that
// the other runs as the same user.
class SocketSingleInstance final : public SingleInstance {
public:
    explicit SocketSingleInstance(std::optional<std::filesystem::path> private_folder = std::nullopt)
        : folder_(std::move(private_folder)) {}
    Result<std::unique_ptr<InstanceLock>> attempt(std::string_view name, std::string_view message,
                                                  InstanceMessageHandler on_message) override;

private:
    std::optional<std::filesystem::path> folder_;
};

// `value` (the runtime folder's variable) when it names, by an absolute path, a folder of this user's that
// neither its group nor others may write: nothing of another user's can stand in it.
std::optional<std::filesystem::path> private_runtime_folder(const char* value);

// The abstract socket name (without its leading NUL byte) of lock `name` for user `uid`.
std::string instance_socket_name(std::string_view name, unsigned uid);

#endif

}  // namespace mv::platform
