#include "mv/content/feed.hpp"

namespace mv::launcher {

namespace {

Json news_json(const NewsItem& n) {
    Json o = Json::object();
    o["id"] = n.id;
    o["title"] = n.title;
    o["description"] = n.description;
    o["image"] = n.image;
    o["link"] = n.link;
    return o;
}

Json partner_json(const Partner& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["logo"] = p.logo;
    o["ip"] = p.ip;
    o["link"] = p.link;
    return o;
}

}  // namespace

Json content_to_json_value(const Content& c) {
    Json o = Json::object();
    o["version"] = c.version;
    o["updated"] = c.updated;
    if (c.panorama) {
        Json p = Json::object();
        p["url"] = c.panorama->url;
        o["panorama"] = std::move(p);
    } else {
        o["panorama"] = nullptr;
    }
    o["panoramas"] = Json::array();
    for (const auto& url : c.panoramas) o["panoramas"].push_back(url);
    o["news"] = Json::array();
    for (const auto& n : c.news) o["news"].push_back(news_json(n));
    o["partners"] = Json::array();
    for (const auto& p : c.partners) o["partners"].push_back(partner_json(p));
    return o;
}

std::string content_feed_to_json(const Content& content) { return to_compact_json(content_to_json_value(content)); }

}  // namespace mv::launcher
