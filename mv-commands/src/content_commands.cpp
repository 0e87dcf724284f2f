/*
 * Handlers of the content commands over the shared content place: the cached read answers at once,
 * while refresh and image work run later as a job carrying its own copy of the place.
 */
#include "mv/commands/handlers.hpp"
#include "mv/content/image_proxy.hpp"

namespace mv::commands {

Result<Json> content_cached(const CommandContext<content::ContentPlace>& c, const CommandArgs&) {
    return content::content_to_json_value(content::load_cached_content(c.get<content::ContentPlace>()));
}

Result<CommandJob> content_refresh(const CommandContext<content::ContentPlace>& c, const CommandArgs&) {
    return CommandJob([place = c.get<content::ContentPlace>()]() -> Result<Json> {
        content::Content content = TRY(content::content_refresh_blocking(place, content::unix_seconds_now()));
        return content::content_to_json_value(content);
    });
}

Result<CommandJob> content_image(const CommandContext<content::ContentPlace>& c, const CommandArgs& args) {
    // The url is read before the job is made, so a missing one fails without any work.
    std::string url = TRY(args.string("url"));
    return CommandJob([place = c.get<content::ContentPlace>(), url = std::move(url)]() -> Result<Json> {
        return Json(TRY(content::content_image_blocking(place, url)));
    });
}

}  // namespace mv::commands
