#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "mv/common/json_record.hpp"
#include "mv/common/utf8.hpp"
#include "mv/content/feed.hpp"
#include "mv/protocol/address.hpp"

namespace mv::content {

namespace {

constexpr std::size_t kMaxUpdated = 40;
constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxTitle = 80;
constexpr std::size_t kMaxDescription = 160;
constexpr std::size_t kMaxPartnerName = 40;

Result<std::optional<Panorama>> read_panorama(const Json& v);
Json write_panorama(const std::optional<Panorama>& panorama);

Result<std::vector<std::string>> read_panoramas(const Json& v) { return deserialize_string_list_lenient(v); }

constexpr Field<Panorama> kPanoramaFields[] = {field<&Panorama::url, json_string>("url")};
constexpr Record<Panorama> kPanoramaRecord{kPanoramaFields, "struct Panorama", "struct Panorama with 1 elements"};

constexpr Field<NewsItem> kNewsFields[] = {
    field<&NewsItem::id, json_string>("id"),
    field<&NewsItem::title, json_string>("title"),
    field<&NewsItem::description, json_string>("description"),
    field<&NewsItem::image, json_string>("image"),
    field<&NewsItem::link, json_string>("link"),
};
constexpr Record<NewsItem> kNewsRecord{kNewsFields, "struct NewsItem", "struct NewsItem with 5 elements"};

constexpr Field<Partner> kPartnerFields[] = {
    field<&Partner::id, json_string>("id"),     field<&Partner::name, json_string>("name"),
    field<&Partner::logo, json_string>("logo"), field<&Partner::ip, json_string>("ip"),
    field<&Partner::link, json_string>("link"),
};
constexpr Record<Partner> kPartnerRecord{kPartnerFields, "struct Partner", "struct Partner with 5 elements"};

Result<NewsItem> read_news_item(const Json& v) { return read_record(v, kNewsRecord); }
Json write_news_item(const NewsItem& n) { return write_record(n, kNewsRecord); }
Result<Partner> read_partner(const Json& v) { return read_record(v, kPartnerRecord); }
Json write_partner(const Partner& p) { return write_record(p, kPartnerRecord); }

constexpr Field<Content> kContentFields[] = {
    field<&Content::version, json_u32>("version"),
    field<&Content::updated, json_string>("updated"),
    field<&Content::panorama, read_panorama, write_panorama>("panorama"),
    field<&Content::panoramas, read_panoramas>("panoramas"),
    field<&Content::news, read_list<read_news_item>, write_list<write_news_item, NewsItem>>("news"),
    field<&Content::partners, read_list<read_partner>, write_list<write_partner, Partner>>("partners"),
};
constexpr Record<Content> kContentRecord{kContentFields, "struct Content", "struct Content with 6 elements"};

Result<std::optional<Panorama>> read_panorama(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return read_record(v, kPanoramaRecord);
}

Json write_panorama(const std::optional<Panorama>& panorama) {
    return panorama ? write_record(*panorama, kPanoramaRecord) : Json(nullptr);
}

// The feed exactly as the document states it, before any rule is applied.
Result<Content> read_content(const Json& doc) { return read_record(doc, kContentRecord); }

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
        if (utf8::trim(p.name).empty() || !is_allowed_image_url(p.logo, image_base) ||
            !protocol::is_valid_server_address(ip))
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

Json content_to_json_value(const Content& content) { return write_record(content, kContentRecord); }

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

}  // namespace mv::content
