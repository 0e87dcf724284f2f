#include <array>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mv/common/utf8.hpp"
#include "mv/content/feed.hpp"
#include "mv/protocol/address.hpp"

namespace mv::launcher {

namespace {

constexpr std::size_t kMaxUpdated = 40;
constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxTitle = 80;
constexpr std::size_t kMaxDescription = 160;
constexpr std::size_t kMaxPartnerName = 40;

constexpr std::array<std::string_view, 6> kContentFields{"version",   "updated", "panorama",
                                                         "panoramas", "news",    "partners"};
constexpr std::array<std::string_view, 1> kPanoramaFields{"url"};
constexpr std::array<std::string_view, 5> kNewsFields{"id", "title", "description", "image", "link"};
constexpr std::array<std::string_view, 5> kPartnerFields{"id", "name", "logo", "ip", "link"};

// A record comes as an object (its keys matched exactly, other keys skipped with their values) or as an
// array of its field values in order, shorter arrays leaving the trailing fields at their defaults.
// Keys given twice never get here: the JSON reader refuses them.
template <typename ReadField>
Status read_record(const Json& v, std::span<const std::string_view> fields, std::string_view what,
                   ReadField&& read_field) {
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (fields[i] == key) {
                    auto read = read_field(i, value);
                    if (!read) return std::unexpected(std::move(read).error());
                }
        }
        return {};
    }
    if (v.is_array()) {
        if (v.size() > fields.size())
            return std::unexpected(
                json_invalid_length(v.size(), fmt::format("{} with {} elements", what, fields.size())));
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto read = read_field(i, v[i]);
            if (!read) return std::unexpected(std::move(read).error());
        }
        return {};
    }
    return std::unexpected(json_type_error(v, what));
}

Status read_text(const Json& v, std::string& out) {
    out = TRY(json_string(v));
    return {};
}

Result<NewsItem> read_news_item(const Json& v) {
    NewsItem n;
    std::array<std::string*, 5> slots{&n.id, &n.title, &n.description, &n.image, &n.link};
    TRY(read_record(v, kNewsFields, "struct NewsItem",
                    [&](std::size_t i, const Json& value) { return read_text(value, *slots[i]); }));
    return n;
}

Result<Partner> read_partner(const Json& v) {
    Partner p;
    std::array<std::string*, 5> slots{&p.id, &p.name, &p.logo, &p.ip, &p.link};
    TRY(read_record(v, kPartnerFields, "struct Partner",
                    [&](std::size_t i, const Json& value) { return read_text(value, *slots[i]); }));
    return p;
}

template <typename T>
Status read_list(const Json& v, std::vector<T>& out, Result<T> (*read_one)(const Json&)) {
    if (!v.is_array()) return std::unexpected(json_type_error(v, "a sequence"));
    for (const auto& element : v) out.push_back(TRY(read_one(element)));
    return {};
}

Status read_panorama(const Json& v, std::optional<Panorama>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_object() && !v.is_array()) return std::unexpected(json_type_error(v, "struct Panorama"));
    Panorama p;
    TRY(read_record(v, kPanoramaFields, "struct Panorama",
                    [&](std::size_t, const Json& value) { return read_text(value, p.url); }));
    out = std::move(p);
    return {};
}

// The feed exactly as the document states it, before any rule is applied.
Result<Content> read_content(const Json& doc) {
    Content c;
    TRY(read_record(doc, kContentFields, "struct Content", [&](std::size_t i, const Json& value) -> Status {
        switch (i) {
            case 0: c.version = TRY(json_u32(value)); return {};
            case 1: return read_text(value, c.updated);
            case 2: return read_panorama(value, c.panorama);
            case 3: c.panoramas = deserialize_string_list_lenient(value); return {};
            case 4: return read_list(value, c.news, read_news_item);
            default: return read_list(value, c.partners, read_partner);
        }
    }));
    return c;
}

std::string trimmed_cut(std::string_view text, std::size_t max_chars) {
    return std::string(utf8::truncate(utf8::trim(text), max_chars));
}

std::string kept_link(std::string link) { return is_allowed_link_url(link) ? std::move(link) : std::string(); }

Content sanitize(Content in, std::string_view image_base) {
    Content out;
    out.version = in.version;
    out.updated = trimmed_cut(in.updated, kMaxUpdated);
    if (in.panorama && is_allowed_image_url(in.panorama->url, image_base)) out.panorama = std::move(in.panorama);
    for (auto& url : in.panoramas) {
        if (out.panoramas.size() == kMaxPanoramas) break;
        if (is_allowed_image_url(url, image_base)) out.panoramas.push_back(std::move(url));
    }
    for (auto& n : in.news) {
        if (out.news.size() == kMaxNews) break;
        if (utf8::trim(n.title).empty() || !is_allowed_image_url(n.image, image_base)) continue;
        out.news.push_back(NewsItem{.id = trimmed_cut(n.id, kMaxId),
                                    .title = trimmed_cut(n.title, kMaxTitle),
                                    .description = trimmed_cut(n.description, kMaxDescription),
                                    .image = std::move(n.image),
                                    .link = kept_link(std::move(n.link))});
    }
    for (auto& p : in.partners) {
        if (out.partners.size() == kMaxPartners) break;
        const std::string_view ip = utf8::trim(p.ip);
        if (utf8::trim(p.name).empty() || !is_allowed_image_url(p.logo, image_base) || !is_valid_server_address(ip))
            continue;
        out.partners.push_back(Partner{.id = trimmed_cut(p.id, kMaxId),
                                       .name = trimmed_cut(p.name, kMaxPartnerName),
                                       .logo = std::move(p.logo),
                                       .ip = std::string(ip),
                                       .link = kept_link(std::move(p.link))});
    }
    return out;
}

}  // namespace

std::vector<std::string> deserialize_string_list_lenient(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& element : value)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

Result<Content> parse_content(std::string_view text, std::string_view image_base) {
    auto invalid = [](const Error& e) { return fail("content.json is not valid: {}", e.display()); };
    auto doc = parse_json(text);
    if (!doc) return invalid(doc.error());
    auto content = read_content(*doc);
    if (!content) return invalid(content.error());
    // Checked only after the whole document read, so a broken document is "not valid" whatever its version.
    if (content->version > kNewestContentVersion)
        return fail("content.json version {} is newer than this launcher understands", content->version);
    return sanitize(std::move(*content), image_base);
}

}  // namespace mv::launcher
