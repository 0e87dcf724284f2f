#pragma once
// What a command handler gets from the dispatcher besides its arguments: the command's name, the
// application, and the managed objects it named in its own type. The dispatcher looks those up once
// before the handler runs and answers the framework's text when one is missing, so a handler only ever
// sees a context whose objects are all there: `get<T>()` for a `T` it did not name does not compile.

#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "mv/common/error.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

template <typename... Needs>
struct CommandContext {
    std::string_view name;
    // Null in a run without an application; a handler that needs it names `webview::AppHandle`.
    std::shared_ptr<webview::AppHandle> app;
    std::tuple<std::shared_ptr<Needs>...> states;

    template <typename T>
    T& get() const {
        return *std::get<std::shared_ptr<T>>(states);
    }
    template <typename T>
    const std::shared_ptr<T>& shared() const {
        return std::get<std::shared_ptr<T>>(states);
    }
    // A managed object the command can do without: null when it is not there.
    template <typename T>
    std::shared_ptr<T> find() const {
        return app ? app->state().template try_get<T>() : nullptr;
    }
};

namespace detail {

template <typename T>
std::shared_ptr<T> managed(const std::shared_ptr<webview::AppHandle>& app) {
    if constexpr (std::is_same_v<T, webview::AppHandle>) return app;
    else return app ? app->state().template try_get<T>() : nullptr;
}

}  // namespace detail

// The context of a call, or the framework's "state not managed" text naming the command.
template <typename... Needs>
Result<CommandContext<Needs...>> resolve_context(const webview::CommandRequest& request) {
    CommandContext<Needs...> context{request.name, request.app, {commands::detail::managed<Needs>(request.app)...}};
    const bool complete = (... && (std::get<std::shared_ptr<Needs>>(context.states) != nullptr));
    if (!complete) return fail(webview::state_not_managed_text("state", request.name));
    return context;
}

}  // namespace mv::commands
