#pragma once
// Asynchronous commands: the request moves into a task on the runtime's workers, which reads the
// arguments and picks what the work needs; the work itself runs as one job on the blocking pool, and the
// answer goes out from whichever thread finishes. A call is answered exactly once whatever happens:
// a job that throws, or a task the runtime drops, is answered with the command's text for work that
// did not finish.

#include <functional>
#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/common/runtime.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::CommandRequest;

// The blocking work: the answer value (none for "null") or the error to answer.
using CommandJob = std::move_only_function<Result<std::optional<Json>>()>;
// Runs on a worker: reads the arguments and managed state and hands back the job; an error here is
// answered at once and no job runs.
using CommandPrepare = std::move_only_function<Result<CommandJob>(const CommandRequest&)>;

void spawn_command(Runtime& runtime, CommandRequest&& request, CommandPrepare prepare, std::string unfinished_text);

// The process's shared runtime, made on first use and kept until the process ends.
Runtime& command_runtime();

}  // namespace mv::launcher
