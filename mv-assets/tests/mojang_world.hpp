/*
 * MojangWorld's constructor fills in the jar and objects, rebuild turns them into the index,
 * description and manifest texts, and serve_all registers each of them on the FakeServer. Every
 * URL path contains a SHA-1 of the document it points to. A test that changes version, jar or
 * objects afterwards must therefore call rebuild and then serve_all again. env points the home
 * folder and all three service bases at the fake, and context_of, context and service build the
 * launcher's objects from those variables. partial_files lists leftover ".part" files under a
 * folder.
 */
#pragma once
// A tiny Mojang for tests: a version manifest, one version description, a client jar, an asset index and
// its objects, all made up at test time and served by a loopback fake. The metadata names Mojang's
// production addresses, as the real one does; the loopback overrides route them to the fake.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/assets/mojang_assets.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/fakes/server.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/environment.hpp"

namespace mv::assets::testing {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::RecordedRequest;
using fakes::Reply;

// Lower-case hex is not assumed; this is whatever hex_encode gives. It supplies the object hashes
// and the hash segment of every served path.
inline std::string sha1_of(std::string_view bytes) { return hex_encode(sha1(bytes)); }

class TempDir {
public:
    TempDir() { path_ = fakes::make_temp_dir("mv-assets"); }
    // Removal failures are swallowed through the error_code, so the destructor never throws even
    // when the folder is already gone or is still locked.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct WorldObject {
    std::string name;
    std::string content;
    std::string hash;
};

inline constexpr std::string_view kMeta = "https://piston-meta.mojang.com";
inline constexpr std::string_view kPiston = "https://piston-data.mojang.com";
inline constexpr std::string_view kResources = "https://resources.download.minecraft.net";

class MojangWorld {
public:
    std::string version = "26.3";
    std::string index_id = "29";
    std::string jar;
    std::vector<WorldObject> objects;
    std::string index_bytes;
    std::string description;
    std::string manifest;

    FakeServer server;
    TempDir home;

    // `count` objects with distinct content, plus one extra name sharing the first object's hash.
    explicit MojangWorld(int count = 50) {
        jar.reserve(300'000);
        // Each line "client class 000000\n" is 20 bytes, so the loop stops after 15,000 lines with
        // a jar of exactly 300,000 bytes.
        for (int i = 0; jar.size() < 300'000; ++i) jar += fmt::format("client class {:06}\n", i);
        for (int i = 0; i < count; ++i) {
            // Names rotate by i % 3 among lang, texture and sound paths; for example, i = 4 gives
            // "minecraft/textures/t4.png".
            const std::string name = i % 3 == 0   ? fmt::format("minecraft/lang/l{}.json", i)
                                     : i % 3 == 1 ? fmt::format("minecraft/textures/t{}.png", i)
                                                  : fmt::format("minecraft/sounds/s{}.ogg", i);
            // The numbered prefix makes every content, and so every hash, distinct. Sizes grow by
            // seven 'x' per step: i = 0 is just "object 0 " (9 bytes), and i = 2 adds 14 x's.
            std::string content = fmt::format("object {} ", i) + std::string(static_cast<std::size_t>(i * 7), 'x');
            objects.push_back({name, content, sha1_of(content)});
        }
        rebuild();
        serve_all();
    }

    // Recomputes index, description and manifest from the parts above.
    void rebuild() {
        Json index_objects = Json::object();
        for (const auto& o : objects) index_objects[o.name] = Json{{"hash", o.hash}, {"size", o.content.size()}};
        // "icons/duplicate.png" repeats object 0's hash and size, so two index names lead to one
        // object file. With no objects it is left out, since there is no first object to copy.
        if (!objects.empty())
            index_objects["icons/duplicate.png"] = Json{{"hash", objects[0].hash}, {"size", objects[0].content.size()}};
        // The hash and size in the description are taken from exactly these compact bytes, which
        // serve_all also serves, so they always agree.
        index_bytes = to_compact_json(Json{{"objects", index_objects}});
        description = to_pretty_json(
            Json{{"id", version},
                 {"assetIndex",
                  {{"id", index_id},
                   {"sha1", sha1_of(index_bytes)},
                   {"size", index_bytes.size()},
                   {"url", fmt::format("{}/v1/packages/{}/{}.json", kMeta, sha1_of(index_bytes), index_id)}}},
                 {"downloads",
                  {{"client",
                    {{"sha1", sha1_of(jar)},
                     {"size", jar.size()},
                     {"url", fmt::format("{}/v1/objects/{}/client.jar", kPiston, sha1_of(jar))}}}}}});
        // The manifest also lists a version "1.0" with no sha1 and no served description. Only the
        // entry for `version` carries the description's hash.
        manifest = to_pretty_json(Json{
            {"latest", {{"release", version}}},
            {"versions", Json::array({Json{{"id", "1.0"}, {"url", fmt::format("{}/v1/packages/aa/1.0.json", kMeta)}},
                                      Json{{"id", version},
                                           {"sha1", sha1_of(description)},
                                           {"url", fmt::format("{}/v1/packages/{}/{}.json", kMeta, sha1_of(description),
                                                               version)}}})}});
    }

    std::string description_path() const {
        // These paths repeat the URLs that rebuild writes, without the base address, because
        // routes on the fake are registered by path.
        return fmt::format("/v1/packages/{}/{}.json", sha1_of(description), version);
    }
    std::string jar_path() const { return fmt::format("/v1/objects/{}/client.jar", sha1_of(jar)); }
    std::string index_path() const { return fmt::format("/v1/packages/{}/{}.json", sha1_of(index_bytes), index_id); }
    // Objects sit under the first two characters of their hash, followed by the full hash.
    static std::string object_path(const WorldObject& o) { return fmt::format("/{}/{}", o.hash.substr(0, 2), o.hash); }

    void serve_all() {
        server.on("GET", std::string(kManifestPath), Reply::json(manifest));
        server.on("GET", description_path(), Reply::json(description));
        server.on("GET", jar_path(), Reply::bytes(jar));
        server.on("GET", index_path(), Reply::json(index_bytes));
        // The duplicate index entry needs no route of its own because it resolves to object 0's
        // path.
        for (const auto& o : objects) server.on("GET", object_path(o), Reply::bytes(o.content));
    }

    platform::EnvReader env(std::map<std::string, std::string, std::less<>> extra = {}) const {
        // emplace keeps an existing key, so a variable the caller passes in `extra` wins over
        // these defaults.
        extra.emplace("MARVOLT_HOME", home.path().string());
        extra.emplace("MARVOLT_MOJANG_META_BASE", server.base());
        extra.emplace("MARVOLT_MOJANG_PISTON_BASE", server.base());
        extra.emplace("MARVOLT_RESOURCES_BASE", server.base());
        return platform::fixed_env(std::move(extra));
    }

    // The launcher's context as a start with these variables makes it.
    MojangContext context_of(const platform::EnvReader& e) const {
        const home::Layout layout(e);
        return mojang_context({layout.versions_dir(), layout.assets_dir()}, ServiceBases::from_lookup(e), {});
    }
    // The service one game job gets, with the scope MARVOLT_ASSETS_SCOPE names.
    MojangAssetsService service(std::map<std::string, std::string, std::less<>> extra = {}) const {
        const auto e = env(std::move(extra));
        return MojangAssetsService(context_of(e), scope_from_env(e));
    }

    // The production context pointed at the fake; the retry waits are recorded instead of slept.
    MojangContext context() {
        MojangContext ctx = context_of(env());
        // The lambda captures this, so the returned context must not outlive the world. The lock
        // keeps concurrent retries from racing on `waits`.
        ctx.settings.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(waits_mutex);
            waits.push_back(d);
        };
        return ctx;
    }

    fs::path versions() const { return home.path() / "versions"; }
    fs::path assets() const { return home.path() / "assets"; }
    MojangFolders folders() const { return {versions(), assets()}; }
    fs::path object_file(const WorldObject& o) const { return asset_object_path(assets(), o.hash); }

    std::size_t count_requests(std::string_view path) const { return server.requests("GET", path).size(); }

    std::mutex waits_mutex;
    std::vector<std::chrono::milliseconds> waits;
};

// Every file below `root` whose name ends in ".part".
inline std::vector<fs::path> partial_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Any iteration error ends the walk quietly, so a missing root gives an empty list rather than
    // an error.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".part") out.push_back(it->path());
    return out;
}

}  // namespace mv::assets::testing
