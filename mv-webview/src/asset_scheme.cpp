/*
 * Maps addresses of the app's own scheme and host to asset paths and serves the matching entries
 * of an asset table. serve_app_asset strips the prefix, cuts off query and fragment,
 * percent-decodes what remains, looks the path up in the table, reads the entry's body and splits
 * its media type into type and charset. A path that fails to decode, has no entry or cannot be
 * read becomes an error.
 */
#include "mv/webview/asset_scheme.hpp"

#include <fmt/format.h>

namespace mv::webview {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each "%" must be followed by two hex digits, so "%41" becomes "A" (4 × 16 + 1 = 65), while a
// trailing "%4" or a "%zz" fails. An escape that decodes to NUL is refused.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string app_url(std::string_view page) { return fmt::format("{}://{}/{}", kAppScheme, kAppHost, page); }

std::optional<std::string> asset_path_of_uri(std::string_view uri) {
    const std::string prefix = fmt::format("{}://{}", kAppScheme, kAppHost);
    if (!uri.starts_with(prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    // After the prefix the next character must be "/", so an address whose host only begins with
    // the app's host, or one that names a port, is not an asset.
    if (rest.empty() || rest.front() != '/') return std::nullopt;  // another host, or a port
    rest = rest.substr(0, rest.find_first_of("?#"));
    return percent_decode(rest);
}

// For "text/html; charset=utf-8" this gives type "text/html" and charset "utf-8". Only the exact
// lowercase "charset=" is read, and a later one replaces an earlier one.
MediaType split_media_type(std::string_view media_type) {
    MediaType out;
    const auto semi = media_type.find(';');
    out.type = std::string(trim_spaces(media_type.substr(0, semi)));
    if (semi == std::string_view::npos) return out;
    std::string_view params = media_type.substr(semi + 1);
    while (!params.empty()) {
        const auto next = params.find(';');
        std::string_view param = trim_spaces(params.substr(0, next));
        if (param.starts_with("charset=")) out.charset = param.substr(8);
        if (next == std::string_view::npos) break;
        params = params.substr(next + 1);
    }
    return out;
}

Result<ServedAsset> serve_app_asset(const AssetTable& table, std::string_view uri) {
    auto path = asset_path_of_uri(uri);
    // A missing table and an address outside the scheme both count as not found, the same as a
    // path with no entry.
    if (!path || !table) return fail("not found: {}", uri);
    auto entry = table(*path);
    if (!entry) return fail("not found: {}", uri);
    auto body = TRY(entry->read());
    return ServedAsset{*path, split_media_type(entry->media_type), std::move(body)};
}

}  // namespace mv::webview
