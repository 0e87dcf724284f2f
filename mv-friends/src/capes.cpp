/*
 * Names the two cape layouts and checks cape addresses. An address is accepted only as the content
 * base, then "/cosmetics/capes/", then 64 lowercase hex digits, then ".png" or ".gif". fetch_cape
 * downloads such an address with its own agent and keeps the body only when its SHA-256,
 * hex-encoded, equals those 64 digits.
 */
#include <utility>

#include "mv/common/crypto.hpp"
#include "mv/friends/capes.hpp"

namespace mv::friends {

namespace {

constexpr std::string_view kCapePath = "/cosmetics/capes/";
constexpr std::chrono::seconds kCapeCallLimit{15};
// Redirects of the content server are followed (https only, by the client's rule); the hash proves
// whatever arrives.
constexpr int kCapeMaxRedirects = 10;

}  // namespace

std::string_view cape_layout_name(CapeLayout layout) { return layout == CapeLayout::Face ? "face" : "minecraft"; }

std::optional<CapeLayout> parse_cape_layout(std::string_view name) {
    if (name == "minecraft") return CapeLayout::Minecraft;
    if (name == "face") return CapeLayout::Face;
    return std::nullopt;
}

std::optional<std::string> cape_address_digest(std::string_view content_base, std::string_view address) {
    const std::string prefix = std::string(content_base) + std::string(kCapePath);
    if (!address.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = address.substr(prefix.size());
    // 68 is the 64 digest characters plus the four-character extension; uppercase hex is refused
    // by the loop below.
    if (rest.size() != 68) return std::nullopt;
    const std::string_view digits = rest.substr(0, 64);
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    const std::string_view extension = rest.substr(64);
    if (extension != ".png" && extension != ".gif") return std::nullopt;
    return std::string(digits);
}

Result<std::string> fetch_cape(const FriendsServices& services, std::string_view address) {
    const auto digest = cape_address_digest(services.content_base, address);
    if (!digest) return std::unexpected(Error::coded(kCapeUrlInvalid));

    http::AgentOptions options;
    options.settings.total_timeout = kCapeCallLimit;
    options.settings.max_redirects = kCapeMaxRedirects;
    options.ca_file = services.ca_file;
    const http::Agent agent(std::move(options));
    http::Request request = http::Request::get(std::string(address));
    request.body_limit = kCapeFileLimit;
    auto sent = agent.send(request);
    if (!sent) {
        const Error& e = sent.error();
        // Failures before any response head, error statuses and cancels are reported as network
        // trouble; any other failure is reported as too large.
        if (http::failed_before_head(e) || http::is_status_error(e) || http::failure_of(e) == http::Failure::Cancelled)
            return std::unexpected(Error::coded(kCapeNetwork));
        return std::unexpected(Error::coded(kCapeTooLarge));
    }
    // The hash is checked after any redirects, so the content is judged by the digest and not by
    // the server it came from.
    if (hex_encode(sha256(sent->body)) != *digest) return std::unexpected(Error::coded(kCapeHashInvalid));
    return std::move(sent->body);
}

}  // namespace mv::friends
