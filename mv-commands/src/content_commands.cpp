#include "mv/commands/handlers.hpp"
#include "mv/content/image_proxy.hpp"

namespace mv::launcher {

Result<Json> content_cached(const CommandContext<ContentPlace>& c, const CommandArgs&) {
    return content_to_json_value(load_cached_content(c.get<ContentPlace>()));
}

Result<CommandJob> content_refresh(const CommandContext<ContentPlace>& c, const CommandArgs&) {
    return CommandJob([place = c.get<ContentPlace>()]() -> Result<Json> {
        Content content = TRY(content_refresh_blocking(place, unix_seconds_now()));
        return content_to_json_value(content);
    });
}

Result<CommandJob> content_image(const CommandContext<ContentPlace>& c, const CommandArgs& args) {
    std::string url = TRY(args.string("url"));
    return CommandJob([place = c.get<ContentPlace>(), url = std::move(url)]() -> Result<Json> {
        return Json(TRY(content_image_blocking(place, url)));
    });
}

}  // namespace mv::launcher
