#pragma once
// One entry of the dispatcher's table: a command's name, its kind and its handler. The entry's runner
// looks up the context the handler names once, reads nothing else, and answers the call exactly once:
// with the handler's value or error, with the framework's "state not managed" text when an object is
// missing, or with the command's text for work that did not finish when the handler or its job throws.
// A handler cannot answer by itself: it has no request to answer with.
//
// The kinds of handler:
// - synchronous: `Result<Json> h(const CommandContext<...>&, const CommandArgs&)`, answered on the
//   calling thread;
// - a job: `Result<CommandJob> h(...)`, run on a worker of the runtime, its job on the blocking pool;
// - waiting: `Result<CommandWait> h(...)`, run on the calling thread, its work answering through a reply
//   without holding a thread (the server ping).

#include <string_view>
#include <type_traits>
#include <utility>

#include "mv/commands/args.hpp"
#include "mv/commands/async_command.hpp"
#include "mv/commands/context.hpp"

namespace mv::commands {

enum class CommandKind { Sync, Job, Wait };

struct CommandEntry {
    std::string_view name;
    CommandKind kind = CommandKind::Sync;
    // Jobs and waits: the answer when the work did not finish. Empty for a numbered job, whose text
    // names its task.
    std::string_view unfinished;
    void (*run)(const CommandEntry& entry, CommandRequest&& request) = nullptr;
};

// Runs one call of the entry's command; the call is answered exactly once, now or later.
inline void run_command(const CommandEntry& entry, CommandRequest&& request) { entry.run(entry, std::move(request)); }

namespace detail {

template <typename F>
struct HandlerOf;
template <typename R, typename... Needs>
struct HandlerOf<R (*)(const CommandContext<Needs...>&, const CommandArgs&)> {
    using Return = R;
    static Result<CommandContext<Needs...>> context(const CommandRequest& request) {
        return resolve_context<Needs...>(request);
    }
};

// The handler's outcome for one call: its context first, then the handler itself.
template <auto Handler>
typename HandlerOf<decltype(Handler)>::Return call_handler(const CommandRequest& request) {
    auto context = TRY(HandlerOf<decltype(Handler)>::context(request));
    return Handler(context, CommandArgs(request.payload, request.name));
}

// Answers the outcome of `body`; a body that throws is answered with a text naming the command.
void answer_now(CommandRequest& request, std::move_only_function<Result<Json>()> body);

}  // namespace detail

template <auto Handler>
constexpr CommandEntry sync_command(std::string_view name) {
    return CommandEntry{name, CommandKind::Sync, {}, [](const CommandEntry&, CommandRequest&& request) {
                            commands::detail::answer_now(
                                request, [&request] { return commands::detail::call_handler<Handler>(request); });
                        }};
}

template <auto Handler>
constexpr CommandEntry job_command(std::string_view name, std::string_view unfinished) {
    return CommandEntry{name, CommandKind::Job, unfinished, [](const CommandEntry& entry, CommandRequest&& request) {
                            spawn_command(command_runtime(), std::move(request),
                                          commands::detail::call_handler<Handler>, std::string(entry.unfinished));
                        }};
}

// A job whose failures to finish are told like a runtime task's: "task {} panicked", "task {} was cancelled".
template <auto Handler>
constexpr CommandEntry numbered_job_command(std::string_view name) {
    return CommandEntry{name, CommandKind::Job, {}, [](const CommandEntry&, CommandRequest&& request) {
                            spawn_numbered_command(command_runtime(), std::move(request),
                                                   commands::detail::call_handler<Handler>);
                        }};
}

template <auto Handler>
constexpr CommandEntry wait_command(std::string_view name, std::string_view unfinished) {
    return CommandEntry{name, CommandKind::Wait, unfinished, [](const CommandEntry& entry, CommandRequest&& request) {
                            start_waiting(std::move(request), commands::detail::call_handler<Handler>,
                                          std::string(entry.unfinished));
                        }};
}

}  // namespace mv::commands
