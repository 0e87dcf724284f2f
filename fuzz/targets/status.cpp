// A server's status answer: the lenient JSON reading, the text components of the message of the day,
// and both renderers (plain text and styled spans), with translations that hold argument templates.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/protocol/ping.hpp"
#include "mv/protocol/session.hpp"
#include "mv/protocol/text.hpp"

namespace {

using namespace mv::protocol;

std::optional<std::string> translation(std::string_view key) {
    if (key == "a") return "%s and %s";
    if (key == "b") return "%2$s before %1$s";
    if (key == "c") return "100%% %s%s%s";
    if (key == "d") return "%3$s%";
    if (key == "multiplayer.status.online") return "online";
    return std::nullopt;
}

std::optional<std::string> keybind(std::string_view key) {
    if (key == "key.jump") return "Space";
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string json(reinterpret_cast<const char*>(data), size);
    auto status = parse_status_json(std::move(json), std::chrono::nanoseconds(0));
    if (!status) return 0;

    // As the ping renders it: no translations at all.
    (void)component_to_plain_text(status->description);
    const TextResolver resolver{translation, keybind};
    (void)component_to_plain_text(status->description, resolver);
    std::vector<TextSpan> spans;
    visit_spans(status->description, resolver, Style{}, spans);

    PingResult result;
    result.online = true;
    result.icon = ping_icon(status->favicon);
    result.version = status->version_name;
    (void)ping_result_json(result);
    return 0;
}
