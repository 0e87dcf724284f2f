/*
 * Turns the text a player typed for a server into a host and port, and decides whether that text
 * is acceptable at all. parse_address does the splitting and port parsing, and
 * is_valid_server_address adds character and length rules before running the same parse.
 */
#include "mv/protocol/address.hpp"

#include "mv/common/utf8.hpp"

namespace mv::protocol {

namespace text = mv::utf8;

namespace {

// Digits after one optional '+'; leading zeros allowed, so the value is checked as it grows.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    // Only one '+' is dropped, so "++80" fails on the second one; "+0080" gives 80.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    // Port 0 is refused, so "host:0" and "host:000" both fail.
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// Text without a colon, including empty text, becomes a host with the default port; empty text is
// refused only by is_valid_server_address.
std::optional<ServerAddress> parse_address(std::string_view input) {
    std::string_view s = text::trim(input);
    if (s.starts_with('[')) {
        auto close = s.find(']', 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view host = s.substr(1, close - 1);
        // "[::1]" alone takes the default port; anything after ']' must be ':' followed by a port.
        if (close + 1 == s.size()) return ServerAddress{std::string(host), kDefaultServerPort};
        if (s[close + 1] != ':') return std::nullopt;
        auto port = parse_port(s.substr(close + 2));
        if (!port) return std::nullopt;
        return ServerAddress{std::string(host), *port};
    }
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return ServerAddress{std::string(s), kDefaultServerPort};
    std::string_view host = s.substr(0, colon);
    // A second colon means an unbracketed IPv6 literal such as "::1:80", which is refused because
    // the port cannot be told apart.
    if (host.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
    auto port = parse_port(s.substr(colon + 1));
    if (!port) return std::nullopt;
    return ServerAddress{std::string(host), *port};
}

bool is_valid_server_address(std::string_view input) {
    std::string_view s = text::trim(input);
    // The 255 limit counts bytes of the trimmed text, not characters.
    if (s.empty() || s.size() > 255) return false;
    auto chars = text::decode(s);
    if (!chars) return false;
    for (char32_t cp : *chars) {
        // C0 and DEL through C1 controls are refused along with whitespace, quotes and slashes.
        bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
        if (control || text::is_white_space(cp) || cp == '"' || cp == '/' || cp == '\\') return false;
    }
    return parse_address(s).has_value();
}

}  // namespace mv::protocol
