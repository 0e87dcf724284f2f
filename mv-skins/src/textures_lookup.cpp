/*
 * Finds a player's current skin through Mojang's public services. A name becomes a profile id, the
 * session server's profile gives a textures property whose base64 JSON names the skin URL and
 * model, and the PNG is downloaded and cached. A fresh cache entry answers before the session
 * server is asked, and when fetching fails a cached skin of any age is still preferred over the
 * error. A URL is followed only when it lies under the configured textures base, after an http
 * form of that base is raised to https.
 */
#include <fmt/format.h>

#include <limits>

#include "mv/skins/textures.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/json.hpp"
#include "mv/common/services.hpp"

namespace mv::skins {

namespace {

constexpr std::string_view kBadName = "This name cannot have a Mojang skin.";
constexpr std::string_view kNoAccount = "No Minecraft account has this name, so there is no skin to show.";
constexpr std::string_view kUnexpected = "Mojang returned an unexpected answer.";
constexpr std::string_view kNoCustomSkin = "This account has no custom skin.";
constexpr std::string_view kSkinFileNotPng = "The skin file is not a PNG image.";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Requires eight bytes, the length of the PNG signature, but compares only the first four.
bool starts_like_png(std::string_view b) {
    return b.size() >= 8 && static_cast<unsigned char>(b[0]) == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

// nullptr when o is not an object or lacks the key, so a chain of lookups stops at the first gap.
const Json* member(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

struct ProfileId {
    std::string uuid;
    std::string name;
};

// The player lookup: the profile id and the name as Mojang spells it.
Result<ProfileId> lookup_profile_id(auth::AuthTransport& transport, const SkinHosts& hosts, std::string_view name) {
    // The name goes into the request path, so only a valid player name is sent.
    if (!is_player_name(name)) return fail(std::string(kBadName));
    auto answer =
        transport.http_get_json(fmt::format("{}/users/profiles/minecraft/{}", hosts.mojang_api, name), std::nullopt);
    if (!answer) return fail("Could not reach Mojang: {}", auth::auth_error_text(answer.error()));
    // 404 and 204 both mean no such player; any other status goes on to the body check and,
    // without a usable id and name, ends as kUnexpected.
    if (answer->status == 404 || answer->status == 204) return fail(std::string(kNoAccount));
    auto body = parse_json(answer->body);
    if (!body) return fail(std::string(kUnexpected));
    const Json* id = member(*body, "id");
    const Json* real_name = member(*body, "name");
    // The id must be 32 hex digits, because the cache later uses it to name files.
    if (!id || !real_name || !id->is_string() || !real_name->is_string() || !is_profile_id(id->get<std::string>()))
        return fail(std::string(kUnexpected));
    return ProfileId{id->get<std::string>(), real_name->get<std::string>()};
}

struct Texture {
    std::string url;
    bool slim = false;
};

// The skin texture named by a session-server profile; nothing when the profile carries no usable one.
std::optional<Texture> find_texture(std::string_view body, std::string_view textures_base) {
    auto profile = parse_json(body);
    if (!profile) return std::nullopt;
    const Json* properties = member(*profile, "properties");
    if (!properties || !properties->is_array()) return std::nullopt;
    const Json* textures_property = nullptr;
    // The first property named textures is used; any later ones are ignored.
    for (const Json& p : *properties) {
        const Json* n = member(p, "name");
        if (n && n->is_string() && n->get<std::string>() == "textures") {
            textures_property = &p;
            break;
        }
    }
    if (!textures_property) return std::nullopt;
    const Json* value = member(*textures_property, "value");
    if (!value || !value->is_string()) return std::nullopt;
    auto decoded = base64_decode(value->get<std::string>());
    if (!decoded) return std::nullopt;
    auto payload = parse_json(*decoded);
    if (!payload) return std::nullopt;
    const Json* skin = member(*payload, "textures");
    // Inside the decoded payload the path is textures, then SKIN, then url; any gap gives no
    // texture.
    skin = skin ? member(*skin, "SKIN") : nullptr;
    const Json* url = skin ? member(*skin, "url") : nullptr;
    if (!url || !url->is_string()) return std::nullopt;
    auto kept = keep_if_textures_url(normalize_texture_url(url->get<std::string>(), textures_base), textures_base);
    if (!kept) return std::nullopt;
    const Json* metadata = member(*skin, "metadata");
    const Json* model = metadata ? member(*metadata, "model") : nullptr;
    // Only a model of exactly slim counts; a missing or other model means classic.
    const bool slim = model && model->is_string() && model->get<std::string>() == "slim";
    return Texture{std::move(*kept), slim};
}

// Session server, texture and download; the failure texts here may still be answered from the cache.
Result<SkinLookup> fetch_skin(auth::AuthTransport& transport, const http::Agent& agent, const SkinLookupEnv& env,
                              const ProfileId& id) {
    auto answer = transport.http_get_json(fmt::format("{}/session/minecraft/profile/{}", env.hosts.session, id.uuid),
                                          std::nullopt);
    if (!answer) return fail("Could not reach Mojang: {}", auth::auth_error_text(answer.error()));
    if (answer->status != 200) return fail("Mojang session server answered {}.", answer->status);
    auto texture = find_texture(answer->body, env.hosts.textures);
    if (!texture) return fail(std::string(kNoCustomSkin));
    auto png = http::get_bytes(agent, texture->url, kSkinDownloadLimit);
    if (!png) return fail("Could not download the skin: Network error: {}", png.error().display());
    // A download that does not start like a PNG is refused and not cached.
    if (!starts_like_png(*png)) return fail(std::string(kSkinFileNotPng));
    SkinLookup lookup{id.name, id.uuid, png_data_url(*png), texture->slim};
    // Only a complete skin that starts like a PNG is stored, serving both the next lookup and the
    // stale fallback.
    skin_cache_store(env.cache_dir, lookup, *png);
    return lookup;
}

}  // namespace

SkinHosts SkinHosts::production() {
    return {std::string(service_info(Service::MojangApi).base),
            std::string(service_info(Service::McSession).base),
            std::string(service_info(Service::Textures).base),
            {}};
}

SkinHosts SkinHosts::from_bases(const ServiceBases& bases, fs::path ca_file) {
    return {bases.base(Service::MojangApi), bases.base(Service::McSession), bases.base(Service::Textures),
            std::move(ca_file)};
}

bool is_player_name(std::string_view name) {
    // One to 16 ASCII letters, digits or underscores.
    if (name.empty() || name.size() > 16) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool is_profile_id(std::string_view id) {
    // Exactly 32 hex digits in either case; the dashed form is refused.
    if (id.size() != 32) return false;
    for (char c : id)
        if (!is_hex(c)) return false;
    return true;
}

// Acts only when the base is https: the first occurrence of the base's http form is replaced by
// the base, so that http form followed by /texture/x becomes the base followed by /texture/x. Any
// other URL is returned as it came.
std::string normalize_texture_url(std::string_view url, std::string_view textures_base) {
    std::string out(url);
    constexpr std::string_view kHttps = "https://";
    if (!textures_base.starts_with(kHttps)) return out;
    const std::string plain = "http://" + std::string(textures_base.substr(kHttps.size()));
    if (auto at = out.find(plain); at != std::string::npos) out.replace(at, plain.size(), textures_base);
    return out;
}

std::optional<std::string> keep_if_textures_url(std::optional<std::string> url, std::string_view textures_base) {
    if (!url || url->size() >= kTextureUrlLimit) return std::nullopt;
    // The URL must begin with the base and continue with a slash, so a host that merely starts
    // with the base's text is refused; URLs at or above kTextureUrlLimit are refused as well.
    if (!url->starts_with(textures_base) || url->size() <= textures_base.size() || (*url)[textures_base.size()] != '/')
        return std::nullopt;
    return url;
}

Result<SkinLookup> skin_of_name(const SkinLookupEnv& env, std::string_view name, std::optional<std::string_view> uuid) {
    auto agent = http::new_agent(env.hosts.ca_file);
    // Every request of a lookup names its full address; the sign-in endpoints are not used.
    auth::HttpAuthTransport transport(*agent, auth::AuthEndpoints::production());

    ProfileId id;
    // A well-formed uuid skips the name lookup, and the given name is kept as spelled.
    if (uuid && is_profile_id(*uuid)) {
        id = {std::string(*uuid), std::string(name)};
    } else {
        id = TRY(lookup_profile_id(transport, env.hosts, name));
    }

    // A cache entry within kSkinCacheFreshSeconds answers without asking the session server.
    if (auto cached = skin_cache_lookup(env.cache_dir, id.uuid, kSkinCacheFreshSeconds)) return std::move(*cached);
    auto fetched = fetch_skin(transport, *agent, env, id);
    if (fetched) return fetched;
    // Mojang gave no usable answer: an old picture beats none.
    if (auto cached = skin_cache_lookup(env.cache_dir, id.uuid, std::numeric_limits<std::uint64_t>::max()))
        return std::move(*cached);
    // With no cached skin either, the fetch's own error is returned.
    return fetched;
}

}  // namespace mv::skins
