#pragma once
// One launcher per user: the first process holds a named lock, a later one asks it to show itself. The
// program's entry makes the attempt on its main thread, before the window; the messages arrive on the
// lock's own listener thread.

#include <functional>
#include <memory>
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
    // receives what later instances send. When another process of this user holds it, that process is
    // sent `message` and the result is nullptr.
    virtual Result<std::unique_ptr<InstanceLock>> attempt(std::string_view name, std::string_view message,
                                                          InstanceMessageHandler on_message) = 0;
};

// The system's lock: a named mutex on Windows, an abstract socket on Linux.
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

// The lock is an abstract Unix socket whose name carries the lock's name and the user id: binding it is
// holding the lock, and the kernel releases it when the holder ends, however it ends. Both sides check
// that the other runs as the same user.
class SocketSingleInstance final : public SingleInstance {
public:
    Result<std::unique_ptr<InstanceLock>> attempt(std::string_view name, std::string_view message,
                                                  InstanceMessageHandler on_message) override;
};

// The abstract socket name (without its leading NUL byte) of lock `name` for user `uid`.
std::string instance_socket_name(std::string_view name, unsigned uid);

#endif

}  // namespace mv::platform
