#pragma once
// The page side of the command channel is web/lib/bridge.js: it posts {cmd, args} to the script message
// handler "mv" and expects a reply, which resolves its promise with the answer's compact JSON text or
// rejects it with the error text. Events reach the pages as window.__mvEmit(name, payload). These are
// the toolkit-free halves of both directions.

#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/webview/command.hpp"

namespace mv::webview {

inline constexpr std::string_view kChannelHandlerName = "mv";

struct ChannelCall {
    std::string cmd;
    Json args;  // what the page sent as `args`; an object when it sent none
};

// The posted message, turned to JSON text by the script engine.
Result<ChannelCall> parse_channel_message(std::string_view json_text);

// What the page's promise gets: resolved with `text` when ok, else rejected with it.
struct ChannelReply {
    bool ok = true;
    std::string text;
    bool operator==(const ChannelReply&) const = default;
};
ChannelReply channel_reply(const InvokeAnswer& answer);

// The script that hands one event to a page; an empty payload is sent as null. The page's bridge may
// not be there yet (a page still loading): then nothing happens.
std::string emit_script(std::string_view event, std::string_view compact_json_payload);

}  // namespace mv::webview
