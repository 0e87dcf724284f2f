#pragma once
// Asynchronous commands: the request moves into a task on the runtime's workers, which reads the
// arguments and picks what the work needs; the work itself runs as one job on the blocking pool, and the
// answer goes out from whichever thread finishes. A call is answered exactly once whatever happens:
// a job that throws, or a task the runtime drops, is answered with the command's text for work that
// did not finish.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/common/runtime.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

using webview::CommandRequest;

// The blocking work: the answer value (null for none) or the error to answer.
using CommandJob = std::move_only_function<Result<Json>()>;
// Runs on a worker: reads the arguments and managed state and hands back the job; an error here is
// answered at once and no job runs.
using CommandPrepare = std::move_only_function<Result<CommandJob>(const CommandRequest&)>;

void spawn_command(Runtime& runtime, CommandRequest&& request, CommandPrepare prepare, std::string unfinished_text);

struct PendingCall;

// The one answer of a call whose work completes on another thread's callback. Copies share the call;
// the first answer wins, and when the last copy goes unanswered the call is answered with its text for
// work that did not finish.
class CommandReply {
public:
    explicit CommandReply(std::shared_ptr<PendingCall> call) : call_(std::move(call)) {}
    void operator()(const Result<Json>& answer) const;

private:
    std::shared_ptr<PendingCall> call_;
};

// Work that answers through a reply: it starts (on the calling thread) and returns at once.
using CommandWait = std::move_only_function<void(CommandReply)>;
using WaitPrepare = std::move_only_function<Result<CommandWait>(const CommandRequest&)>;

// Prepares on the calling thread; an error is answered at once, else the work is started with the reply.
void start_waiting(CommandRequest&& request, WaitPrepare prepare, std::string unfinished_text);

// A job numbered like a task of the runtime: one that throws is answered "task {} panicked with message
// {}" (or "task {} panicked"), one that never ran "task {} was cancelled".
void spawn_numbered_command(Runtime& runtime, CommandRequest&& request, CommandPrepare prepare);

// "task {} panicked with message {}" with the message quoted and escaped, or "task {} panicked".
std::string skin_task_panic_text(std::uint64_t task, std::optional<std::string_view> message);

// The process's shared runtime, made on first use and kept until the process ends.
Runtime& command_runtime();

}  // namespace mv::commands
