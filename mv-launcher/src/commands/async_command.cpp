#include "mv/launcher/commands/async_command.hpp"

#include <memory>

#include "mv/launcher/commands/respond.hpp"

namespace mv::launcher {

namespace {

// Owns the request while the task and its job are under way. Whoever holds it last and finds the call
// unanswered answers it with the unfinished text, so no path can leave the page waiting.
struct PendingCall {
    PendingCall(CommandRequest&& r, std::string text) : request(std::move(r)), unfinished_text(std::move(text)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    CommandRequest request;
    std::string unfinished_text;

    ~PendingCall() {
        if (request.responder && !request.responder->answered()) respond_error(request, unfinished_text);
    }
};

}  // namespace

void spawn_command(Runtime& runtime, CommandRequest&& request, CommandPrepare prepare, std::string unfinished_text) {
    auto call = std::make_shared<PendingCall>(std::move(request), std::move(unfinished_text));
    runtime.spawn([&runtime, call, prepare = std::move(prepare)]() mutable {
        Result<CommandJob> job = std::unexpected(Error(call->unfinished_text));
        try {
            job = prepare(call->request);
        } catch (...) {
            // Falls through with the unfinished text.
        }
        if (!job) return respond_error(call->request, job.error());
        runtime.run_blocking_then(
            [job = std::move(*job), call]() mutable -> Result<std::optional<Json>> {
                try {
                    return job();
                } catch (...) {
                    return std::unexpected(Error(call->unfinished_text));
                }
            },
            [call](Result<std::optional<Json>> outcome) {
                if (outcome) return respond_with_json(call->request, *outcome);
                respond_error(call->request, outcome.error());
            });
    });
}

Runtime& command_runtime() {
    // Never destroyed: tasks of commands may still run while the process ends, and nothing waits for them.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace mv::launcher
