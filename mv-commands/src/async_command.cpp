#include "mv/commands/async_command.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "mv/common/utf8.hpp"
#include "respond.hpp"

namespace mv::commands {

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

void CommandReply::operator()(const Result<Json>& answer) const { respond_result(call_->request, answer); }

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
            [job = std::move(*job), call]() mutable -> Result<Json> {
                try {
                    return job();
                } catch (...) {
                    return std::unexpected(Error(call->unfinished_text));
                }
            },
            [call](Result<Json> outcome) { respond_result(call->request, outcome); });
    });
}

void start_waiting(CommandRequest&& request, WaitPrepare prepare, std::string unfinished_text) {
    auto call = std::make_shared<PendingCall>(std::move(request), std::move(unfinished_text));
    Result<CommandWait> wait = std::unexpected(Error(call->unfinished_text));
    try {
        wait = prepare(call->request);
    } catch (...) {
        // Falls through with the unfinished text.
    }
    if (!wait) return respond_error(call->request, wait.error());
    try {
        (*wait)(CommandReply(std::move(call)));
    } catch (...) {
        // The reply went with the work; its last copy answers the unfinished text.
    }
}

namespace {

std::atomic<std::uint64_t> g_next_task{1};

}  // namespace

void spawn_numbered_command(Runtime& runtime, CommandRequest&& request, CommandPrepare prepare) {
    const std::uint64_t task = g_next_task.fetch_add(1);
    spawn_command(
        runtime, std::move(request),
        [task, prepare = std::move(prepare)](const CommandRequest& r) mutable -> Result<CommandJob> {
            CommandJob job = TRY(prepare(r));
            return CommandJob([task, job = std::move(job)]() mutable -> Result<Json> {
                try {
                    return job();
                } catch (const std::exception& e) {
                    return std::unexpected(Error(skin_task_panic_text(task, e.what())));
                } catch (...) {
                    return std::unexpected(Error(skin_task_panic_text(task, std::nullopt)));
                }
            });
        },
        fmt::format("task {} was cancelled", task));
}

std::string skin_task_panic_text(std::uint64_t task, std::optional<std::string_view> message) {
    if (!message) return fmt::format("task {} panicked", task);
    std::string quoted = "\"";
    const std::u32string cps = utf8::decode(utf8::replace_invalid(*message)).value_or(std::u32string());
    for (char32_t c : cps) {
        switch (c) {
            case U'"': quoted += "\\\""; break;
            case U'\\': quoted += "\\\\"; break;
            case U'\t': quoted += "\\t"; break;
            case U'\r': quoted += "\\r"; break;
            case U'\n': quoted += "\\n"; break;
            case U'\0': quoted += "\\0"; break;
            default:
                // Controls, and the combining marks and invisible format characters that would attach to
                // or hide in the text around them.
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x300 && c <= 0x36F) ||
                    (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || c == 0xFEFF) {
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    utf8::append(quoted, c);
                }
        }
    }
    quoted += '"';
    return fmt::format("task {} panicked with message {}", task, quoted);
}

Runtime& command_runtime() {
    // Never destroyed: tasks of commands may still run while the process ends, and nothing waits for them.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace mv::commands
