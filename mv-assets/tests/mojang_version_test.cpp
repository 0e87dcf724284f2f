/*
 * Unit-tests the pieces that the installation is built from: version-id checks, parsing of the
 * version description and the asset index with their exact error messages, object selection by
 * scope, naming and sweeping of partial files, progress texts, scope from the environment, and the
 * completion marker. Most tests are tables, and each row's failure output names the row.
 * StoredVersion writes a version's description, jar and index straight into a temporary home, so
 * the marker and completeness functions run on real files with no network.
 */
#include <gtest/gtest.h>

#include "mojang_world.hpp"

namespace mv::assets {
namespace {

using namespace mv::assets::testing;
using namespace std::chrono_literals;

// The length limit is 64 characters (65 fails); a leading dot, either slash, a space or non-ASCII
// characters make an id unsafe.
TEST(MojangVersion, IdentifierRule) {
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {"26.3", true},     {"1.21.4-rc1", true},
        {"a+b_c", true},    {std::string(64, 'a'), true},
        {"", false},        {std::string(65, 'a'), false},
        {".hidden", false}, {"..", false},
        {"a/b", false},     {"a\\b", false},
        {"a b", false},     {"ünï", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_identifier(c.id), c.ok) << c.id;
    // unsafe_identifier builds the error from a label and the rejected id.
    EXPECT_EQ(unsafe_identifier("wersja", "a/b").text(), "błąd pobierania: niebezpieczny identyfikator (wersja): a/b");
}

// Builds a minimal valid description and lets change alter it; the index digest is mixed case so
// that the test can check lowercasing.
Json description_with(std::function<void(Json&)> change) {
    Json d = parse_json(R"({
      "assetIndex": {"id": "29", "sha1": "ABCDEF0123456789abcdef0123456789ABCDEF01", "size": 100, "url": "https://i"},
      "downloads": {"client": {"sha1": "0123456789abcdef0123456789abcdef01234567", "size": 1000, "url": "https://c"}}
    })")
                 .value();
    change(d);
    return d;
}

TEST(MojangVersion, VersionDescriptionFieldsAndMessages) {
    const auto ok = parse_version_downloads(description_with([](Json&) {}));
    ASSERT_TRUE(ok);
    // The index digest comes back lowercased, and the fields are client url, sha1 and size, then
    // index id, url, sha1 and size.
    EXPECT_EQ(*ok, (VersionDownloads{"https://c", "0123456789abcdef0123456789abcdef01234567", 1000, "29", "https://i",
                                     "abcdef0123456789abcdef0123456789abcdef01", 100}));
    const struct {
        std::string name;
        std::function<void(Json&)> change;
        std::string message;
    } cases[] = {
        {"no downloads", [](Json& d) { d.erase("downloads"); }, "w metadanych Mojang brakuje pola „downloads”"},
        {"downloads not an object", [](Json& d) { d["downloads"] = "x"; }, "w metadanych Mojang brakuje pola „client”"},
        {"no assetIndex", [](Json& d) { d.erase("assetIndex"); }, "w metadanych Mojang brakuje pola „assetIndex”"},
        {"unsafe index id", [](Json& d) { d["assetIndex"]["id"] = "../x"; },
         "niebezpieczny identyfikator (asset index): ../x"},
        {"url not text", [](Json& d) { d["downloads"]["client"]["url"] = 5; }, "pole „url” nie jest tekstem"},
        {"short sha1", [](Json& d) { d["downloads"]["client"]["sha1"] = std::string(39, 'a'); },
         "field “sha1” is not a SHA-1 hash"},
        {"client size 0", [](Json& d) { d["downloads"]["client"]["size"] = 0; },
         "field “size” has a disallowed value 0"},
        {"client too big", [](Json& d) { d["downloads"]["client"]["size"] = 536'870'913; },
         "field “size” has a disallowed value 536870913"},
        {"client negative", [](Json& d) { d["downloads"]["client"]["size"] = -1; }, "field “size” is not a number"},
        {"client fractional", [](Json& d) { d["downloads"]["client"]["size"] = 1.5; }, "field “size” is not a number"},
        {"index too big", [](Json& d) { d["assetIndex"]["size"] = 33'554'433; },
         "field “size” has a disallowed value 33554433"},
    };
    for (const auto& c : cases) {
        const auto r = parse_version_downloads(description_with(c.change));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // The largest allowed client is accepted.
    EXPECT_TRUE(
        parse_version_downloads(description_with([](Json& d) { d["downloads"]["client"]["size"] = 536'870'912; })));
}

TEST(MojangVersion, AssetIndexParsing) {
    const std::string h(40, 'a');
    // Two names may share a hash, and a size of 0 is allowed for objects.
    const auto ok = parse_asset_index(
        fmt::format(R"({{"objects": {{"b": {{"hash": "{}", "size": 0}}, "a": {{"hash": "{}", "size": 3}}}}}})", h, h));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 2u);
    // Objects come back in document order, not sorted by name: "b" comes before "a".
    EXPECT_EQ((*ok)[0].name, "b");  // document order
    EXPECT_EQ((*ok)[0].size, 0u);
    const struct {
        std::string json, message;
    } cases[] = {
        {R"({})", "w metadanych Mojang brakuje pola „objects”"},
        {R"({"objects": []})", "asset index: “objects” is not an object"},
        {R"({"objects": {"x": 5}})", "asset index: wrong object size x"},
        {R"({"objects": {"x": {"hash": "aa", "size": 536870913}}})", "asset index: wrong object size x"},
        {R"({"objects": {"x": {"hash": "aa", "size": 1}}})", "asset index: wrong object hash x"},
        {R"({"objects": {"x": {"size": 1}}})", "asset index: wrong object hash x"},
        {R"({"objects": {"x": {"size": 1.0, "hash": "aa"}}})", "asset index: wrong object size x"},
        {R"({"objects": {"x": {"size": {"size": 1}}}})", "asset index: wrong object size x"},
        {R"({"objects": {"a": {}, "b": {}, "c": {}, "d": {}, "e": {}, "f": {}, "g": {}, "h": {}, "i": {}, "a": {}}})",
         "asset index: duplicate field `a`"},
        {R"({"objects": {"x": {"size": 1, "size": 2}}})", "asset index: duplicate field `size`"},
        {"\xEF\xBB\xBF{}", "asset index: a byte-order mark is not allowed"},
        {std::string(129, '[') + std::string(129, ']'), "asset index: nesting deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        const auto r = parse_asset_index(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().message(), c.message) << c.json;
    }
}

TEST(MojangVersion, EssentialSelectionAndDeduplication) {
    // Essential names include minecraft/sounds.json itself, root-level pack.mcmeta, and anything
    // under icons/, lang, font, textures or resourcepacks.
    for (std::string_view name :
         {"minecraft/sounds.json", "pack.mcmeta", "icons/icon_16x16.png", "minecraft/lang/en_us.json",
          "minecraft/font/x", "minecraft/textures/a.png", "minecraft/resourcepacks/p.zip"})
        EXPECT_TRUE(is_essential_asset(name)) << name;
    // Sound files, near-miss names, a different letter case, a bare "icons", and pack.mcmeta
    // outside the root are not essential.
    for (std::string_view name : {"minecraft/sounds/ambient/cave/cave1.ogg", "minecraft/sounds.jsonx",
                                  "Minecraft/lang/en_us.json", "icons", "x/pack.mcmeta"})
        EXPECT_FALSE(is_essential_asset(name)) << name;

    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    const std::vector<AssetObject> objects = {{"minecraft/sounds/x.ogg", a, 1},
                                              {"minecraft/lang/en.json", b, 2},
                                              {"icons/i.png", b, 2},
                                              {"pack.mcmeta", c, 3}};
    // Duplicate hashes collapse to the first occurrence, and first-seen order is kept; Essential
    // also drops the sound object.
    EXPECT_EQ(select_objects(objects, AssetScope::Full), (std::vector<ObjectRef>{{a, 1}, {b, 2}, {c, 3}}));
    EXPECT_EQ(select_objects(objects, AssetScope::Essential), (std::vector<ObjectRef>{{b, 2}, {c, 3}}));
}

TEST(MojangVersion, SweepRemovesOnlyOldPartialFiles) {
    TempDir dir;
    // Whole seconds: Windows keeps file times in 100 ns steps, which would move the 600 s case.
    const fs::file_time_type start = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
    const struct {
        std::string name;
        std::chrono::seconds age;
        bool removed;
    } cases[] = {
        {"x.part", 601s, true},  {"y.123.part", 3600s, true}, {"z.part", 600s, false},       {"w.part", 599s, false},
        {".part", 3600s, false}, {"v.partial", 3600s, false}, {"future.part", -100s, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(dir.path() / c.name, "x"));
        fs::last_write_time(dir.path() / c.name, start - c.age);
    }
    sweep_stale_parts(dir.path(), start);
    // A missing directory is not an error.
    sweep_stale_parts(dir.path() / "missing", start);  // quietly nothing
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
}

TEST(MojangVersion, PartialFileNamesCarryTheirWritersProcessId) {
    const struct {
        const char* name;
        std::optional<int> pid;
    } cases[] = {
        {"26.3.jar.4242.part", 4242},   {"plik.7.part", 7},
        {".complete.json.99.part", 99}, {"x.part", std::nullopt},
        {".4242.part", std::nullopt},   {"a.0.part", std::nullopt},
        {"a.-1.part", std::nullopt},    {"a.12.partial", std::nullopt},
        {"a.12.tmp", std::nullopt},     {"a.1x.part", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(part_file_writer(c.name), c.pid) << c.name;
}

TEST(MojangVersion, DescribeAssetPhaseTexts) {
    const struct {
        AssetProgress p;
        std::uint64_t done, total;
        std::string text;
    } cases[] = {
        {{AssetPhase::Preparing}, 0, 0, "Preparing the game assets…"},
        {{AssetPhase::Client, 0, 1, 5'242'880, 10'485'760},
         5'242'880,
         10'485'760,
         "Downloading the game client (5.0 / 10.0 MB)"},
        {{AssetPhase::Client, 0, 1, 1'000'000, 1'572'864},
         1'000'000,
         1'572'864,
         "Downloading the game client (1.0 / 1.5 MB)"},
        {{AssetPhase::Index, 1, 1, 9, 9}, 0, 0, "Downloading the asset index…"},
        {{AssetPhase::Objects, 3, 50, 300, 5000}, 300, 5000, "Downloading game assets (3 / 50)"},
        {{AssetPhase::Ready, 50, 50, 5000, 5000}, 0, 0, "Game assets ready"},
    };
    for (const auto& c : cases) {
        const auto r = describe_asset_phase(c.p);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.done, c.done) << c.text;
        EXPECT_EQ(r.total, c.total) << c.text;
        EXPECT_EQ(r.phase, game::ProgressPhase::Assets);
    }
}

TEST(MojangVersion, ScopeFromEnvironmentIsExact) {
    const struct {
        std::optional<std::string> value;
        AssetScope scope;
    } cases[] = {
        {std::nullopt, AssetScope::Full}, {"essential", AssetScope::Essential}, {"Essential", AssetScope::Full},
        {"essential ", AssetScope::Full}, {"full", AssetScope::Full},           {"", AssetScope::Full},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> env;
        if (c.value) env.emplace("MARVOLT_ASSETS_SCOPE", *c.value);
        EXPECT_EQ(scope_from_env(platform::fixed_env(env)), c.scope) << c.value.value_or("<unset>");
    }
}

// A version stored by hand, for the marker and completeness checks (no network at all).
struct StoredVersion {
    TempDir home;
    // Only the world's description, jar, index bytes and objects are used; its server is never
    // called.
    MojangWorld world{6};
    // versions and assets sit side by side under the temporary home.
    MojangFolders folders{home.path() / "versions", home.path() / "assets"};

    // Writes the description, jar and index; objects and the marker are left for each test to add.
    StoredVersion() {
        EXPECT_TRUE(write_file_via_part(version_json_path(folders, "26.3"), world.description));
        EXPECT_TRUE(write_file_via_part(version_jar_path(folders, "26.3"), world.jar));
        EXPECT_TRUE(write_file_via_part(asset_index_path(folders, "29"), world.index_bytes));
    }
    void store_objects(std::function<bool(const WorldObject&)> which) {
        for (const auto& o : world.objects)
            if (which(o)) {
                EXPECT_TRUE(write_file_via_part(asset_object_path(folders.assets, o.hash), o.content));
            }
    }
    std::string marker() const { return read_file(complete_marker_path(folders)).value_or("<none>"); }
    void set_marker(std::string_view text) { ASSERT_TRUE(write_file(complete_marker_path(folders), text)); }
};

TEST(MojangVersion, CompletenessBySizeAndScope) {
    StoredVersion v;
    // Storing everything but the sound objects satisfies Essential but not Full.
    v.store_objects([](const WorldObject& o) { return !o.name.starts_with("minecraft/sounds/"); });
    EXPECT_TRUE(assets_complete(v.folders, "26.3", AssetScope::Essential));
    EXPECT_FALSE(assets_complete(v.folders, "26.3", AssetScope::Full));
    v.store_objects([](const WorldObject&) { return true; });
    EXPECT_TRUE(assets_complete(v.folders, "26.3", AssetScope::Full));

    // An object of another size counts as missing; so does a wrong jar size.
    ASSERT_TRUE(write_file(asset_object_path(v.folders.assets, v.world.objects[0].hash), "short"));
    EXPECT_FALSE(assets_complete(v.folders, "26.3", AssetScope::Full));
    ASSERT_TRUE(write_file(asset_object_path(v.folders.assets, v.world.objects[0].hash), v.world.objects[0].content));
    ASSERT_TRUE(write_file(version_jar_path(v.folders, "26.3"), "jar"));
    EXPECT_FALSE(assets_complete(v.folders, "26.3", AssetScope::Full));
    // A jar of the wrong size also makes probe_local_version fail.
    EXPECT_FALSE(probe_local_version(v.folders, "26.3"));
}

TEST(MojangVersion, MarkerIsWrittenExactlyAndNeverDowngraded) {
    StoredVersion v;
    v.store_objects([](const WorldObject&) { return true; });
    const std::string index_sha1 = sha1_of(v.world.index_bytes);
    // Starts with an entry for another version and a full entry for 26.3 whose index digest is
    // stale.
    v.set_marker(R"({"1.0": {"scope": "essential", "index": "x"}, "26.3": {"scope": "full", "index": "old"}})");
    write_complete_marker(v.folders, "26.3", AssetScope::Essential);  // another index: no "full" to keep
    // The other version's entry is kept as it was, and 26.3 gets the current index digest with the
    // essential scope.
    EXPECT_EQ(v.marker(), fmt::format("{{\n  \"1.0\": {{\n    \"scope\": \"essential\",\n    \"index\": \"x\"\n  }},\n"
                                      "  \"26.3\": {{\n    \"scope\": \"essential\",\n    \"index\": \"{}\"\n  }}\n}}",
                                      index_sha1));
    write_complete_marker(v.folders, "26.3", AssetScope::Full);
    write_complete_marker(v.folders, "26.3", AssetScope::Essential);  // same index: stays full
    EXPECT_EQ(parse_json(v.marker()).value()["26.3"], (Json{{"scope", "full"}, {"index", index_sha1}}));

    // Nothing stored for the version: no entry.
    write_complete_marker(v.folders, "9.9", AssetScope::Full);
    EXPECT_FALSE(parse_json(v.marker()).value().contains("9.9"));
    // An unreadable marker reads as empty and is replaced.
    v.set_marker("[1, 2]");
    // A marker that is not a JSON object reads as an empty object.
    EXPECT_EQ(read_complete_marker(v.folders.assets), Json::object());
}

TEST(MojangVersion, EnsureAssetsTrustsOnlyAFittingMarker) {
    StoredVersion v;
    const std::string index_sha1 = sha1_of(v.world.index_bytes);
    // No objects at all, but a fitting "full" entry: trusted without looking at objects.
    v.set_marker(fmt::format(R"({{"26.3": {{"scope": "full", "index": "{}"}}}})", index_sha1));
    EXPECT_TRUE(ensure_assets(v.folders, "26.3", AssetScope::Full));
    EXPECT_FALSE(assets_complete(v.folders, "26.3", AssetScope::Full));

    // "essential" does not satisfy the full scope: the files decide, and they are incomplete.
    v.set_marker(fmt::format(R"({{"26.3": {{"scope": "essential", "index": "{}"}}}})", index_sha1));
    EXPECT_TRUE(ensure_assets(v.folders, "26.3", AssetScope::Essential));
    EXPECT_FALSE(ensure_assets(v.folders, "26.3", AssetScope::Full));

    // Complete on disk with no marker: true, and the marker is written.
    v.set_marker("{}");
    v.store_objects([](const WorldObject&) { return true; });
    // A complete version on disk with no entry returns true and writes a full entry.
    EXPECT_TRUE(ensure_assets(v.folders, "26.3", AssetScope::Full));
    EXPECT_EQ(parse_json(v.marker()).value()["26.3"], (Json{{"scope", "full"}, {"index", index_sha1}}));

    // The jar gone: the entry is no longer trusted and the files say no.
    fs::remove(version_jar_path(v.folders, "26.3"));
    EXPECT_FALSE(ensure_assets(v.folders, "26.3", AssetScope::Full));
    // An unsafe id returns false.
    EXPECT_FALSE(ensure_assets(v.folders, "../26.3", AssetScope::Full));
}

}  // namespace
}  // namespace mv::assets
