// Mojang's version data for the one Minecraft version the game release names: the version manifest, the
// version description, the client archive, the asset index and a few asset objects. As at Mojang, the
// documents name the production hosts; the launcher's loopback overrides bring each request here.

#include <fmt/format.h>

#include "mv/assets/mojang_download.hpp"
#include "mv/common/crypto.hpp"
#include "mv/fakes/png.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

// Builds the game's version data in memory and registers routes that serve it. Every asset from
// assets() is hashed into the object index and served on the resources server under a path made
// from its SHA-1. Each document's path then holds the SHA-1 of its own text: the asset index and a
// generated client jar first, then the version description that names both, then the manifest that
// names the description. So the three must be built in that order. The manifest is served on both
// the meta and launcher_meta servers; the jar is served on piston.
constexpr std::string_view kMeta = "https://piston-meta.mojang.com";
constexpr std::string_view kPiston = "https://piston-data.mojang.com";
constexpr std::string_view kIndexId = "29";

// Hex of the SHA-1, used both in the served paths and in the sha1 fields, so a document's path and
// the field naming it always agree.
std::string sha1_hex(std::string_view bytes) { return hex_encode(sha1(bytes)); }

struct Asset {
    std::string name;
    std::string content;
};

// Seven fixed entries, then six textures and six sounds, for nineteen assets in all.
std::vector<Asset> assets() {
    std::vector<Asset> out{
        {"pack.mcmeta", R"({"pack":{"pack_format":64,"description":"Minecraft assets"}})"},
        {"minecraft/sounds.json", R"({"ambient.cave":{"sounds":["ambient/cave/cave1"]}})"},
        {"minecraft/lang/en_us.json", R"({"menu.singleplayer":"Singleplayer","menu.multiplayer":"Multiplayer"})"},
        {"minecraft/lang/pl_pl.json",
         R"({"menu.singleplayer":"Tryb jednoosobowy","menu.multiplayer":"Tryb wieloosobowy"})"},
        {"minecraft/font/default.json", R"({"providers":[]})"},
        {"icons/icon_16x16.png", fakes::rgba_png(16, 16, fakes::skin_pixels(16, 16, 3))},
        {"icons/icon_32x32.png", fakes::rgba_png(32, 32, fakes::skin_pixels(32, 32, 5))},
    };
    // Seeds run 0, 20, … 100, so each texture is drawn from a different seed.
    for (int i = 0; i < 6; ++i)
        out.push_back({fmt::format("minecraft/textures/block/stone_{}.png", i),
                       fakes::rgba_png(16, 16, fakes::skin_pixels(16, 16, static_cast<std::uint8_t>(20 * i)))});
    // Names run cave1 to cave6, and each body is padded with 2000 + 500·i letters (2000 for cave1,
    // 4500 for cave6), so every sound has its own size.
    for (int i = 0; i < 6; ++i)
        out.push_back(
            {fmt::format("minecraft/sounds/ambient/cave/cave{}.ogg", i + 1),
             fmt::format("OggS world cave sound {} ", i) + std::string(static_cast<std::size_t>(2000 + i * 500), 'o')});
    return out;
}

}  // namespace

void serve_mojang(MojangServers& servers) {
    std::string jar;
    // Each line is 38 bytes, for example "net/minecraft/client/Class00000.class\n", so the loop
    // stops after 4211 lines at 160018 bytes.
    for (int i = 0; jar.size() < 160'000; ++i) jar += fmt::format("net/minecraft/client/Class{:05}.class\n", i);

    Json objects = Json::object();
    for (const auto& a : assets()) {
        const std::string hash = sha1_hex(a.content);
        // The index entry, keyed by asset name, holds the hash and size that the resources route
        // below serves under.
        objects[a.name] = Json{{"hash", hash}, {"size", a.content.size()}};
        // The vector returned by assets() lives only for this loop, so the handler needs its own
        // copy of the content.
        const std::string content = a.content;
        // Object path is "/" + first two hex digits + "/" + the full hash.
        servers.resources.on("GET", fmt::format("/{}/{}", hash.substr(0, 2), hash),
                             logged("RESOURCES", [content](const RecordedRequest&) { return Reply::bytes(content); }));
    }
    // These exact compact bytes are both hashed and served, so the sha1 and size in the
    // description match what a client downloads.
    const std::string index = to_compact_json(Json{{"objects", objects}});
    const std::string index_path = fmt::format("/v1/packages/{}/{}.json", sha1_hex(index), kIndexId);
    const std::string jar_path = fmt::format("/v1/objects/{}/client.jar", sha1_hex(jar));
    const std::string version(kMinecraftVersion);
    // The URLs are absolute on the production hosts even though the routes are registered on the
    // local servers.
    const std::string description = to_pretty_json(
        Json{{"id", version},
             {"type", "release"},
             {"assets", kIndexId},
             {"assetIndex",
              {{"id", kIndexId},
               {"sha1", sha1_hex(index)},
               {"size", index.size()},
               {"totalSize", 0},
               {"url", std::string(kMeta) + index_path}}},
             {"downloads",
              {{"client", {{"sha1", sha1_hex(jar)}, {"size", jar.size()}, {"url", std::string(kPiston) + jar_path}}}}},
             {"releaseTime", "2026-03-03T10:00:00+00:00"}});
    // Hashed from the finished pretty text, so the description must not change after this line.
    const std::string description_path = fmt::format("/v1/packages/{}/{}.json", sha1_hex(description), version);
    // Both latest entries and the single listed version all point at the one version.
    const std::string manifest =
        to_pretty_json(Json{{"latest", {{"release", version}, {"snapshot", version}}},
                            {"versions", Json::array({Json{{"id", version},
                                                           {"type", "release"},
                                                           {"url", std::string(kMeta) + description_path},
                                                           {"time", "2026-03-03T10:00:00+00:00"},
                                                           {"releaseTime", "2026-03-03T10:00:00+00:00"},
                                                           {"sha1", sha1_hex(description)},
                                                           {"complianceLevel", 1}}})}});

    servers.meta.on("GET", std::string(assets::kManifestPath),
                    logged("MOJANG_META", [manifest](const RecordedRequest&) { return Reply::json(manifest); }));
    servers.meta.on("GET", description_path,
                    logged("MOJANG_META", [description](const RecordedRequest&) { return Reply::json(description); }));
    servers.meta.on("GET", index_path,
                    logged("MOJANG_META", [index](const RecordedRequest&) { return Reply::json(index); }));
    // The jar goes through ranged_reply with the request, so range requests get the part they ask
    // for.
    servers.piston.on("GET", jar_path,
                      logged("MOJANG_PISTON", [jar](const RecordedRequest& r) { return fakes::ranged_reply(r, jar); }));
    // The older hosts carry the same documents for the versions that still name them.
    servers.launcher_meta.on(
        "GET", std::string(assets::kManifestPath),
        logged("MOJANG_LAUNCHERMETA", [manifest](const RecordedRequest&) { return Reply::json(manifest); }));
}

}  // namespace mv::world
