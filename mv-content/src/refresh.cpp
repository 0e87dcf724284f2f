#include "mv/content/refresh.hpp"

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/http/client.hpp"
#include "mv/common/services.hpp"
#include "mv/common/utf8.hpp"

namespace mv::content {

namespace fs = std::filesystem;

ContentPlace content_place(const home::Layout& layout, const platform::EnvReader& env, const ServiceBases& bases) {
    ContentPlace place;
    place.cache_dir = layout.cache_dir();
    // Set means present, the empty value included; a value that is not text cannot name a file.
    if (auto file = env(kContentFileEnv); file && utf8::is_valid(*file)) place.content_file = fs::path(*file);
    place.base = bases.base(Service::Content);
    return place;
}

std::string content_feed_url(std::string_view base, std::int64_t unix_seconds) {
    return fmt::format("{}{}?t={}", base, kContentFeedPath, unix_seconds < 0 ? 0 : unix_seconds);
}

std::int64_t unix_seconds_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : s.count();
}

Content load_cached_content(const ContentPlace& place) {
    const fs::path path = place.content_file ? *place.content_file : place.cache_file();
    if (path.empty()) return {};
    auto text = read_file(path, kContentTextLimit);
    if (!text || !utf8::is_valid(*text)) return {};
    return parse_content(*text, place.base).value_or(Content{});
}

Result<Content> content_refresh_blocking(const ContentPlace& place, std::int64_t unix_seconds) {
    if (place.content_file) return load_cached_content(place);

    http::AgentOptions options;
    options.settings.total_timeout = place.call_limit;
    options.settings.status_as_answer = true;
    const http::Agent agent(options);
    http::Request request = http::Request::get(content_feed_url(place.base, unix_seconds));
    request.header("Accept", "application/json");
    request.body_limit = kContentTextLimit;
    request.utf8 = http::Utf8Check::Strict;
    auto answer = agent.send(request);
    if (!answer) return fail("Could not reach the content server: Network error: {}", answer.error().display());

    if (answer->status == 404) {
        std::error_code ignored;
        fs::remove(place.cache_file(), ignored);
        return Content{};
    }
    if (answer->status != 200) return fail("The content server answered {}.", answer->status);

    Content content = TRY(parse_content(answer->body, place.base));
    // Best effort: the page already has its answer, and the next refresh writes the file again.
    (void)create_dirs(place.cache_dir);
    (void)write_file(place.cache_file(), content_feed_to_json(content));
    return content;
}

}  // namespace mv::content
