/*
 * Answers the page's three content commands. content_cached answers at once from the stored
 * content. content_refresh and content_image go through spawn_command: on a runtime worker they
 * read the fixed ContentPlace (and, for images, the url argument), then hand a CommandJob that
 * does the blocking work. Each job captures its own copy of the place, so it never reaches back
 * into the request or the app state after it is queued.
 */
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/async_command.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/content/image_proxy.hpp"
#include "mv/launcher/content/refresh.hpp"
#include "state_lookup.hpp"

namespace mv::launcher {

namespace {

constexpr const char* kRefreshUnfinished = "The content refresh did not finish.";
constexpr const char* kImageUnfinished = "The image request did not finish.";

// The place the composition root fixed at start.
Result<ContentPlace> place_of(const CommandRequest& request, std::string_view command) {
    auto place = TRY(webview::request_state<ContentPlace>(request, "state", command));
    // Returns the place by value out of the shared state, so the caller owns a separate copy to
    // move into its job.
    return *place;
}

}  // namespace

void content_cached(CommandRequest& request) {
    const ContentPlace* place = command_state<ContentPlace>(request, "content_cached");
    if (!place) return;
    // No failure path: whatever load_cached_content gives back is serialized and sent as is.
    respond_with_json(request, content_to_json_value(load_cached_content(*place)));
}

void content_refresh(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            ContentPlace place = TRY(place_of(r, "content_refresh"));
            return CommandJob([place = std::move(place)]() -> Result<std::optional<Json>> {
                // The clock is read when the job runs on the blocking pool, not when the command
                // was queued.
                Content content = TRY(content_refresh_blocking(place, unix_seconds_now()));
                return content_to_json_value(content);
            });
        },
        kRefreshUnfinished);
}

void content_image(CommandRequest& request) {
    spawn_command(
        command_runtime(), std::move(request),
        [](const CommandRequest& r) -> Result<CommandJob> {
            // The url argument is checked before the place is looked up, so a missing url is
            // reported even when the state is also absent.
            std::string url = TRY(command_arg_string(r, "content_image", "url"));
            ContentPlace place = TRY(place_of(r, "content_image"));
            return CommandJob([place = std::move(place), url = std::move(url)]() -> Result<std::optional<Json>> {
                return Json(TRY(content_image_blocking(place, url)));
            });
        },
        kImageUnfinished);
}

}  // namespace mv::launcher
