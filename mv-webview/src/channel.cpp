#include "mv/webview/channel.hpp"

#include <fmt/format.h>

namespace mv::webview {

Result<ChannelCall> parse_channel_message(std::string_view json_text) {
    auto message = parse_json(json_text);
    if (!message) return fail("invalid command message: {}", message.error());
    if (!message->is_object()) return fail("invalid command message: not an object");
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) return fail("invalid command message: no command name");
    ChannelCall call{cmd->get<std::string>(), Json::object()};
    if (auto args = message->find("args"); args != message->end() && !args->is_null()) call.args = *args;
    return call;
}

ChannelReply channel_reply(const InvokeAnswer& answer) {
    if (answer.kind == InvokeAnswer::Kind::Ok) return {true, answer.body.empty() ? std::string("null") : answer.body};
    return {false, answer.body};
}

std::string emit_script(std::string_view event, std::string_view compact_json_payload) {
    // Name and payload go in as string literals and the page parses the payload itself: whatever text
    // a sender hands over, it can only ever be data, never script.
    const std::string name = to_compact_json(Json(std::string(event)));
    const std::string payload =
        to_compact_json(Json(std::string(compact_json_payload.empty() ? "null" : compact_json_payload)));
    return fmt::format("window.__mvEmit && window.__mvEmit({}, JSON.parse({}));", name, payload);
}

}  // namespace mv::webview
