#pragma once
// A made-up version with an asset index of many objects, as Mojang lays them out: the objects under
// <root>/xx/<sha1> (a server's tree or a home's assets/objects), and the version data a home needs.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"

namespace mv::bench {

struct BenchObject {
    std::string hash;
    std::uint64_t size = 0;
};

// Sizes spread as in a real index: many small files, some large sounds; `total` bytes over `count` files.
inline std::vector<std::uint64_t> object_sizes(std::size_t count, std::uint64_t total) {
    std::vector<std::uint64_t> sizes;
    std::uint64_t weight_sum = 0;
    std::vector<std::uint64_t> weights;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t w = i % 10 == 0 ? 40 : (i % 3 == 0 ? 8 : 1 + (i * 7919) % 5);
        weights.push_back(w);
        weight_sum += w;
    }
    for (auto w : weights) sizes.push_back(std::max<std::uint64_t>(1, total * w / weight_sum));
    return sizes;
}

// Writes the objects (content made from the index, so every one is distinct) and returns them.
inline std::vector<BenchObject> write_objects(const std::filesystem::path& root, std::size_t count,
                                              std::uint64_t total) {
    std::vector<BenchObject> out;
    std::string content;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto size : object_sizes(count, total)) {
        content.resize(size);
        for (std::size_t i = 0; i < size; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(content.data() + i, &x, std::min<std::size_t>(8, size - i));
        }
        BenchObject o{hex_encode(sha1(content)), size};
        const auto dir = root / o.hash.substr(0, 2);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / o.hash, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
        out.push_back(std::move(o));
    }
    return out;
}

inline std::string index_text(const std::vector<BenchObject>& objects) {
    Json entries = Json::object();
    for (std::size_t i = 0; i < objects.size(); ++i)
        entries[fmt::format("minecraft/sounds/bench/s{:05}.ogg", i)] =
            Json{{"hash", objects[i].hash}, {"size", objects[i].size}};
    return to_compact_json(Json{{"objects", entries}});
}

// The stored version data of a home whose objects are complete: description, jar and index.
inline void write_version(const assets::MojangFolders& folders, std::string_view version, const std::string& index) {
    const std::string jar = "bench client jar";
    const Json description = {
        {"id", version},
        {"assetIndex",
         {{"id", "bench"},
          {"sha1", hex_encode(sha1(index))},
          {"size", index.size()},
          {"url", "https://piston-meta.mojang.com/i.json"}}},
        {"downloads",
         {{"client",
           {{"sha1", hex_encode(sha1(jar))}, {"size", jar.size()}, {"url", "https://piston-data.mojang.com/c.jar"}}}}}};
    std::filesystem::create_directories(assets::version_json_path(folders, version).parent_path());
    std::filesystem::create_directories(assets::asset_index_path(folders, "bench").parent_path());
    (void)write_file(assets::version_json_path(folders, version), to_pretty_json(description));
    (void)write_file(assets::version_jar_path(folders, version), jar);
    (void)write_file(assets::asset_index_path(folders, "bench"), index);
}

}  // namespace mv::bench
