/*
 * Drives install_version end to end against the fake server and temporary home that MojangWorld
 * provides. Most tests set the fake's replies for some paths, run an installation, and then check
 * three things: the files left on disk, how many requests reached each path, and the retry waits
 * that were recorded. Recorder collects the AssetProgress callbacks so a test can pick out one
 * phase and check its first and last reports. The tests also cover a rerun that needs no network,
 * the retry and error paths for the manifest, objects and jar, jar reuse and the sweep of old
 * partial files, and the service wrapper that reads the scope from its environment.
 */
#include <gtest/gtest.h>

#include "mojang_world.hpp"

namespace mv::assets {
namespace {

using namespace mv::assets::testing;
using namespace std::chrono_literals;

// Keeps every progress report in arrival order; fn captures this, so the Recorder must outlive the
// installation that calls the function.
struct Recorder {
    std::vector<AssetProgress> seen;
    AssetProgressFn fn() {
        return [this](const AssetProgress& p) { seen.push_back(p); };
    }
    // Returns a copy filtered to one phase with order kept, so front() and back() are that phase's
    // first and last reports.
    std::vector<AssetProgress> of(AssetPhase kind) const {
        std::vector<AssetProgress> out;
        for (const auto& p : seen)
            if (p.kind == kind) out.push_back(p);
        return out;
    }
};

// Sums the content sizes of w.objects; the Objects and Ready byte totals are compared against this
// sum.
std::uint64_t distinct_bytes(const MojangWorld& w) {
    std::uint64_t total = 0;
    for (const auto& o : w.objects) total += o.content.size();
    return total;  // the extra name shares object 0's hash and adds nothing
}

TEST(MojangInstall, FullInstallThenSecondRunIsANoOp) {
    MojangWorld w;
    const MojangContext ctx = w.context();
    Recorder progress;
    const auto r = install_version(ctx, "26.3", AssetScope::Full, progress.fn());
    ASSERT_TRUE(r) << r.error().text();

    EXPECT_EQ(*read_file(version_jar_path(w.folders(), "26.3")), w.jar);
    EXPECT_EQ(*read_file(version_json_path(w.folders(), "26.3")), w.description);
    EXPECT_EQ(*read_file(asset_index_path(w.folders(), "29")), w.index_bytes);
    for (const auto& o : w.objects) EXPECT_EQ(*read_file(w.object_file(o)), o.content) << o.name;
    // The marker is pretty-printed JSON with a two-space indent, keyed by version and holding the
    // scope and the SHA-1 of the index bytes; braces are doubled for fmt.
    EXPECT_EQ(*read_file(complete_marker_path(w.folders())),
              fmt::format("{{\n  \"26.3\": {{\n    \"scope\": \"full\",\n    \"index\": \"{}\"\n  }}\n}}",
                          sha1_of(w.index_bytes)));
    // A successful run leaves no partial file anywhere under the home.
    EXPECT_TRUE(partial_files(w.home.path()).empty());

    EXPECT_EQ(w.count_requests(kManifestPath), 1u);
    EXPECT_EQ(w.count_requests(w.description_path()), 1u);
    EXPECT_EQ(w.count_requests(w.jar_path()), 1u);
    EXPECT_EQ(w.count_requests(w.index_path()), 1u);
    for (const auto& o : w.objects) EXPECT_EQ(w.count_requests(MojangWorld::object_path(o)), 1u) << o.name;
    // Four fixed requests (manifest, description, jar, index) plus one per object, so this
    // equality also proves that nothing was retried.
    EXPECT_EQ(w.server.requests().size(), 4 + w.objects.size());

    // Progress: Preparing first, Ready last, each step's first and last report always there.
    const std::uint64_t bytes = distinct_bytes(w);
    const std::uint64_t n = w.objects.size();
    // Seven is the minimum sequence: Preparing, two Client, two Index, at least one Objects, and
    // Ready.
    ASSERT_GE(progress.seen.size(), 7u);
    EXPECT_EQ(progress.seen.front(), AssetProgress{});
    EXPECT_EQ(progress.seen.back(), (AssetProgress{AssetPhase::Ready, n, n, bytes, bytes}));
    const auto client = progress.of(AssetPhase::Client);
    // The jar counts as one item whose byte total is its size, reported at 0/1 and then at 1/1.
    EXPECT_EQ(client.front(), (AssetProgress{AssetPhase::Client, 0, 1, 0, w.jar.size()}));
    EXPECT_EQ(client.back(), (AssetProgress{AssetPhase::Client, 1, 1, w.jar.size(), w.jar.size()}));
    const auto index = progress.of(AssetPhase::Index);
    // The index gets exactly two reports, before and after, with no byte-level reports in between.
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0], (AssetProgress{AssetPhase::Index, 0, 1, 0, w.index_bytes.size()}));
    EXPECT_EQ(index[1], (AssetProgress{AssetPhase::Index, 1, 1, w.index_bytes.size(), w.index_bytes.size()}));
    const auto objects = progress.of(AssetPhase::Objects);
    EXPECT_EQ(objects.front(), (AssetProgress{AssetPhase::Objects, 0, n, 0, bytes}));
    // Object workers finish in any order, so the test checks only that the done count never goes
    // down and that bytes stay within the total.
    for (std::size_t i = 1; i < objects.size(); ++i) {
        EXPECT_GE(objects[i].done, objects[i - 1].done);
        EXPECT_LE(objects[i].bytes_done, bytes);
    }

    // Second run: the files say complete, nothing goes over the network.
    w.server.clear_requests();
    Recorder again;
    ASSERT_TRUE(install_version(ctx, "26.3", AssetScope::Full, again.fn()));
    // A run that finds everything complete reports only Preparing and then Ready, both with zero
    // counts, and skips every download phase.
    EXPECT_EQ(again.seen, (std::vector<AssetProgress>{AssetProgress{}, AssetProgress{AssetPhase::Ready}}));
    EXPECT_TRUE(w.server.requests().empty());

    // A lost object: the cheap checks never download, the marker is still trusted, the files are not;
    // the next installation fetches just that object.
    fs::remove(w.object_file(w.objects[7]));
    // ensure_assets and assets_ready accept the fitting marker entry, while assets_complete checks
    // the objects on disk and sees the gap.
    EXPECT_TRUE(ensure_assets(w.folders(), "26.3", AssetScope::Full));
    EXPECT_FALSE(assets_complete(w.folders(), "26.3", AssetScope::Full));
    EXPECT_TRUE(w.service().assets_ready("26.3"));
    EXPECT_TRUE(w.server.requests().empty());
    ASSERT_TRUE(install_version(ctx, "26.3", AssetScope::Full, {}));
    EXPECT_EQ(w.count_requests(MojangWorld::object_path(w.objects[7])), 1u);
    EXPECT_EQ(w.count_requests(w.jar_path()), 0u);    // reused: right size and digest
    EXPECT_EQ(w.count_requests(w.index_path()), 0u);  // reused: right digest
}

TEST(MojangInstall, ObjectWorkersKeepTheirConnections) {
    MojangWorld w(600);
    ASSERT_TRUE(install_version(w.context(), "26.3", AssetScope::Full, {}));
    EXPECT_EQ(w.server.requests().size(), 4 + w.objects.size());
    // Without reuse every object would cost a connection. The fake closes a connection left idle for a
    // second, which a worker stalled on a loaded machine (or under wine) can meet now and then, so the bound
    // leaves room for that and still tells reuse from none.
    EXPECT_LE(w.server.connections(), 2 * kMaxDownloadWorkers);
}

TEST(MojangInstall, CorruptedObjectFailsAfterFourAttemptsWithTheExactText) {
    MojangWorld w;
    const WorldObject& bad = w.objects[3];
    std::string wrong = bad.content;
    // Only the last byte changes, so the size matches and only the digest check rejects the
    // object.
    wrong.back() = '!';
    w.server.on("GET", MojangWorld::object_path(bad), Reply::bytes(wrong));
    const auto r = install_version(w.context(), "26.3", AssetScope::Full, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("błąd pobierania: {}{}: wrong SHA-1 checksum {} instead of {}",
                                            w.server.base(), MojangWorld::object_path(bad), sha1_of(wrong), bad.hash));
    // Four requests are the first attempt plus three retries; the waits double from 500 ms.
    EXPECT_EQ(w.count_requests(MojangWorld::object_path(bad)), 4u);
    EXPECT_EQ(w.waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
    // The rejected object is not kept, and no marker is written because the install failed.
    EXPECT_FALSE(fs::exists(w.object_file(bad)));
    EXPECT_FALSE(fs::exists(complete_marker_path(w.folders())));
    EXPECT_TRUE(partial_files(w.home.path()).empty());
    // What was finished stays for the next run.
    EXPECT_TRUE(fs::exists(version_json_path(w.folders(), "26.3")));
    EXPECT_TRUE(fs::exists(asset_index_path(w.folders(), "29")));
}

TEST(MojangInstall, ShortObjectAndDroppedConnection) {
    {
        MojangWorld w(5);
        const WorldObject& bad = w.objects[2];
        // The reply is one byte short; the message gives the received size and then the expected
        // size.
        w.server.on("GET", MojangWorld::object_path(bad), Reply::bytes(bad.content.substr(1)));
        const auto r = install_version(w.context(), "26.3", AssetScope::Full, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  fmt::format("błąd pobierania: {}{}: odebrano {} B zamiast {} B", w.server.base(),
                              MojangWorld::object_path(bad), bad.content.size() - 1, bad.content.size()));
    }
    {
        // The jar's connection drops half-way once; the retry starts the bytes over.
        MojangWorld w(5);
        Reply dropped = Reply::bytes(w.jar);
        // The first jar reply stops after half its bytes; the second reply is complete.
        dropped.drop_after = w.jar.size() / 2;
        w.server.on_sequence("GET", w.jar_path(), {dropped, Reply::bytes(w.jar)});
        Recorder progress;
        const auto r = install_version(w.context(), "26.3", AssetScope::Full, progress.fn());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(w.count_requests(w.jar_path()), 2u);
        // One drop costs one retry and so one 500 ms wait.
        EXPECT_EQ(w.waits, (std::vector<std::chrono::milliseconds>{500ms}));
        // Client progress never goes past the jar size, so bytes from the dropped attempt are not
        // added on top of the retry's bytes.
        for (const auto& p : progress.of(AssetPhase::Client)) EXPECT_LE(p.bytes_done, w.jar.size());
        EXPECT_EQ(*read_file(version_jar_path(w.folders(), "26.3")), w.jar);
    }
}

TEST(MojangInstall, ManifestFailuresAndTheStoredDescription) {
    MojangWorld w(4);
    // The manifest address is built from the effective base, so the fake's address is the one named.
    const std::string manifest_url = w.server.url(kManifestPath);
    w.server.on("GET", std::string(kManifestPath), Reply::text("busy", 503));
    auto r = install_version(w.context(), "26.3", AssetScope::Full, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("błąd pobierania: {}: HTTP 503", manifest_url));
    // HTTP 503 is retried, so four requests are made, as for a bad object.
    EXPECT_EQ(w.count_requests(kManifestPath), 4u);

    w.server.clear_requests();
    w.server.on("GET", std::string(kManifestPath), Reply::text("gone", 404));
    r = install_version(w.context(), "26.3", AssetScope::Full, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("błąd pobierania: {}: HTTP 404", manifest_url));
    // HTTP 404 is not retried, so only one request is made.
    EXPECT_EQ(w.count_requests(kManifestPath), 1u);

    // With a stored description the installation goes on without the manifest.
    ASSERT_TRUE(write_file_via_part(version_json_path(w.folders(), "26.3"), w.description));
    r = install_version(w.context(), "26.3", AssetScope::Full, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(w.count_requests(w.jar_path()), 1u);
    EXPECT_EQ(w.count_requests(w.description_path()), 0u);
}

TEST(MojangInstall, ManifestLookup) {
    // The world parameter is unused; it only gives both helpers the same shape.
    const auto manifest_with = [](const MojangWorld&, Json versions) {
        return to_compact_json(Json{{"versions", std::move(versions)}});
    };
    // Builds a manifest entry for w.version that points at kMeta plus path, with a sha1 field only
    // when one is given.
    const auto entry = [](const MojangWorld& w, std::optional<std::string> sha1, std::string path) {
        Json e{{"id", w.version}, {"url", std::string(kMeta) + path}};
        if (sha1) e["sha1"] = *sha1;
        return e;
    };
    {
        // First of two entries wins; an upper-case digest is used lower-cased.
        MojangWorld w(3);
        std::string upper = sha1_of(w.description);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        w.server.on(
            "GET", std::string(kManifestPath),
            Reply::json(manifest_with(w, Json::array({"junk", Json{{"id", 5}}, entry(w, upper, w.description_path()),
                                                      entry(w, std::nullopt, "/elsewhere")}))));
        ASSERT_TRUE(install_version(w.context(), "26.3", AssetScope::Full, {}));
        EXPECT_EQ(w.count_requests("/elsewhere"), 0u);
    }
    {
        // No digest, or a malformed one: accepted unchecked.
        MojangWorld w(3);
        w.server.on("GET", std::string(kManifestPath),
                    Reply::json(manifest_with(w, Json::array({entry(w, std::string(39, 'a'), w.description_path())}))));
        ASSERT_TRUE(install_version(w.context(), "26.3", AssetScope::Full, {}));
    }
    // Each row gives a manifest body and the expected start of the error message for that body.
    const struct {
        std::string name;
        std::function<std::string(const MojangWorld&)> manifest;
        std::function<std::string(const MojangWorld&)> message;
    } failures[] = {
        {"not json", [](const MojangWorld&) { return std::string("{"); },
         [](const MojangWorld&) { return std::string("manifest wersji: "); }},
        {"missing version",
         [&](const MojangWorld& w) {
             return manifest_with(w, Json::array({Json{{"id", "1.0"}, {"url", "x"}}}));
         },
         [](const MojangWorld&) { return std::string("version 26.3 does not exist in the Mojang manifest"); }},
        {"versions not an array", [&](const MojangWorld& w) { return manifest_with(w, Json::object()); },
         [](const MojangWorld&) { return std::string("version 26.3 does not exist in the Mojang manifest"); }},
        {"url missing",
         [&](const MojangWorld& w) {
             return manifest_with(w, Json::array({Json{{"id", "26.3"}}}));
         },
         [](const MojangWorld&) { return std::string("w metadanych Mojang brakuje pola „url”"); }},
        {"wrong digest",
         [&](const MojangWorld& w) {
             // Forty 'b' characters make a well-formed digest that does not match, so the fetched
             // description is rejected.
             return manifest_with(w, Json::array({entry(w, std::string(40, 'b'), w.description_path())}));
         },
         [](const MojangWorld& w) { return fmt::format("{}{}: wrong SHA-1 checksum", kMeta, w.description_path()); }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        MojangWorld w(3);
        w.server.on("GET", std::string(kManifestPath), Reply::json(f.manifest(w)));
        const auto r = install_version(w.context(), "26.3", AssetScope::Full, {});
        ASSERT_FALSE(r);
        // Only the prefix is compared, so any detail after the expected text may vary.
        EXPECT_TRUE(r.error().text().starts_with("błąd pobierania: " + f.message(w))) << r.error().text();
        // A failure at the manifest stage stops the install before the jar is requested.
        EXPECT_EQ(w.count_requests(w.jar_path()), 0u);
    }
}

TEST(MojangInstall, UnsafeVersionIdTouchesNothing) {
    MojangWorld w(2);
    Recorder progress;
    // The path-escaping id is rejected before any progress report, any request, or the creation of
    // any directory.
    const auto r = install_version(w.context(), "../26.3", AssetScope::Full, progress.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "błąd pobierania: niebezpieczny identyfikator (wersja): ../26.3");
    EXPECT_TRUE(progress.seen.empty());
    EXPECT_TRUE(w.server.requests().empty());
    EXPECT_FALSE(fs::exists(w.home.path() / "versions"));
}

TEST(MojangInstall, JarReusedOnlyWithTheRightDigestAndOldPartsSwept) {
    MojangWorld w(3);
    std::string other = w.jar;
    // The first byte changes and the size stays the same, so only the digest can tell this jar
    // from the right one.
    other[0] = '#';
    ASSERT_TRUE(write_file_via_part(version_jar_path(w.folders(), "26.3"), other));
    const fs::path old_part = w.assets() / "objects" / "ab" / "x.part";
    const fs::path index_part = w.assets() / "indexes" / "y.part";
    for (const auto& p : {old_part, index_part}) {
        ASSERT_TRUE(write_file_via_part(p, "stale"));
        // The file times are set an hour back so that the sweep treats these parts as stale.
        fs::last_write_time(p, fs::file_time_type::clock::now() - 3600s);
    }
    ASSERT_TRUE(install_version(w.context(), "26.3", AssetScope::Full, {}));
    EXPECT_EQ(w.count_requests(w.jar_path()), 1u);  // same size, other digest: fetched again
    EXPECT_FALSE(fs::exists(old_part));
    // The stale part under objects is swept, and the one under indexes is left in place.
    EXPECT_TRUE(fs::exists(index_part));

    // A right jar is kept even when everything else has to be fetched again.
    fs::remove_all(w.assets());
    fs::remove(version_json_path(w.folders(), "26.3"));
    w.server.clear_requests();
    Recorder progress;
    ASSERT_TRUE(install_version(w.context(), "26.3", AssetScope::Full, progress.fn()));
    EXPECT_EQ(w.count_requests(w.jar_path()), 0u);
    const auto client = progress.of(AssetPhase::Client);
    // A reused jar still produces the two Client reports, 0/1 and then 1/1.
    ASSERT_EQ(client.size(), 2u);
    EXPECT_EQ(client[0].done, 0u);
    EXPECT_EQ(client[1].done, 1u);
}

TEST(MojangInstall, ServiceReadsScopeAndReportsInTheAssetsPhase) {
    MojangWorld w(9);
    std::vector<game::ProgressReport> reports;
    const game::ProgressSink sink = [&](const game::ProgressReport& r) { reports.push_back(r); };

    // With the variable set to essential, objects under minecraft/sounds/ are never requested.
    MojangAssetsService essential = w.service({{"MARVOLT_ASSETS_SCOPE", "essential"}});
    ASSERT_TRUE(essential.install_assets("26.3", sink));
    for (const auto& o : w.objects)
        EXPECT_EQ(w.count_requests(MojangWorld::object_path(o)), o.name.starts_with("minecraft/sounds/") ? 0u : 1u)
            << o.name;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().text, "Preparing the game assets…");
    EXPECT_EQ(reports.back().text, "Game assets ready");
    // Every asset report reaches the game sink tagged with the Assets phase.
    for (const auto& r : reports) EXPECT_EQ(r.phase, game::ProgressPhase::Assets);
    // Ready asks about the full scope, whatever the variable says.
    EXPECT_FALSE(essential.assets_ready("26.3"));

    MojangAssetsService full = w.service();
    ASSERT_TRUE(full.install_assets("26.3", sink));
    EXPECT_TRUE(full.assets_ready("26.3"));
    // After the full install the marker entry records the full scope.
    EXPECT_EQ(parse_json(*read_file(complete_marker_path(w.folders()))).value()["26.3"]["scope"], "full");

    // Errors reach the game job as their user text.
    MojangWorld broken(2);
    broken.server.on("GET", std::string(kManifestPath), Reply::text("gone", 404));
    const auto st = broken.service().install_assets("26.3", sink);
    ASSERT_FALSE(st);
    // The error reaches the service caller as the same user text that install_version would give.
    EXPECT_EQ(st.error().display(), fmt::format("błąd pobierania: {}: HTTP 404", broken.server.url(kManifestPath)));
}

}  // namespace
}  // namespace mv::assets
