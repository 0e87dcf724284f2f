/*
 * Exercises the download layer against a local fake server. It covers which addresses are accepted
 * and how overrides reroute them, and how verified downloads stream through a process-named
 * partial file. It also checks the failure texts and retry decisions, the retry backoff,
 * committing a partial file over an existing target, progress throttling, and the pool's
 * stop-on-first-failure behaviour. Most tests point the resources host at the fake through
 * MARVOLT_RESOURCES_BASE. They check that no partial file survives success or failure.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "mojang_world.hpp"

namespace mv::assets {
namespace {

// Builds the service bases from a fixed map instead of the process environment, so each test
// chooses its own overrides.
ServiceBases bases_of(std::map<std::string, std::string, std::less<>> env) {
    return ServiceBases::from_lookup(platform::fixed_env(std::move(env)));
}

using namespace mv::assets::testing;
using namespace std::chrono_literals;

TEST(MojangHost, ProductionAllowList) {
    const MojangHosts hosts = MojangHosts::production();
    // Only lowercase https with an exact listed host and no port, user info, trailing dot or extra
    // suffix passes. A bare host with a query or fragment still passes.
    const struct {
        std::string_view url;
        bool allowed;
    } cases[] = {
        {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", true},
        {"https://launchermeta.mojang.com/v1/packages/x/1.json", true},
        {"https://launcher.mojang.com/v1/objects/x/client.jar", true},
        {"https://piston-data.mojang.com/v1/objects/x/client.jar", true},
        {"https://resources.download.minecraft.net/ab/abcd", true},
        {"https://resources.download.minecraft.net", true},
        {"https://resources.download.minecraft.net?x=1", true},
        {"https://resources.download.minecraft.net#top", true},
        {"https://resources.download.minecraft.net:443/ab/abcd", false},
        {"http://resources.download.minecraft.net/ab/abcd", false},
        {"HTTPS://resources.download.minecraft.net/ab/abcd", false},
        {"https://Resources.download.minecraft.net/ab/abcd", false},
        {"https://resources.download.minecraft.net./ab", false},
        {"https://user@resources.download.minecraft.net/ab", false},
        {"https://resources.download.minecraft.net\\@evil.com/ab", false},
        {"https://resources.download.minecraft.net.evil.com/ab", false},
        {"https://mojang.com/x", false},
        {"http://127.0.0.1:8080/ab/abcd", false},  // no override given: loopback is just another host
        {"resources.download.minecraft.net/ab", false},
    };
    // Each URL is checked against the production list alone; refused ones must carry the exact
    // error text ending in that URL.
    for (const auto& c : cases) {
        const auto r = check_mojang_host(hosts, c.url);
        EXPECT_EQ(r.has_value(), c.allowed) << c.url;
        if (!r) {
            EXPECT_EQ(r.error().text(), fmt::format("błąd pobierania: address outside the Mojang servers: {}", c.url));
        }
    }
}

TEST(MojangHost, LoopbackOverrideRoutesProductionAddresses) {
    const MojangHosts hosts = MojangHosts::from_bases(bases_of(
        {{"MARVOLT_RESOURCES_BASE", "http://127.0.0.1:4000/"}, {"MARVOLT_MOJANG_PISTON_BASE", "http://evil.com"}}));
    // The production prefix is replaced by the override base, and the rest of the path and the
    // query are kept.
    EXPECT_EQ(hosts.route("https://resources.download.minecraft.net/ab/abcd?x"), "http://127.0.0.1:4000/ab/abcd?x");
    // A refused override leaves its host on production.
    EXPECT_EQ(hosts.route("https://piston-data.mojang.com/v1/c.jar"), "https://piston-data.mojang.com/v1/c.jar");
    EXPECT_EQ(hosts.route("https://example.com/a"), "https://example.com/a");
    EXPECT_TRUE(check_mojang_host(hosts, "http://127.0.0.1:4000/ab/abcd"));
    EXPECT_TRUE(check_mojang_host(hosts, "https://resources.download.minecraft.net/ab/abcd"));
    // Only the override's exact port is allowed; the refused override host stays refused as well.
    EXPECT_FALSE(check_mojang_host(hosts, "http://127.0.0.1:4001/ab/abcd"));
    EXPECT_FALSE(check_mojang_host(hosts, "http://evil.com/ab"));

    // With no overrides the settings fall back to the production addresses and a 500 ms first
    // retry delay.
    const DownloadSettings s = download_settings(bases_of({}), {});
    EXPECT_EQ(s.manifest_url, "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json");
    EXPECT_EQ(s.object_base, "https://resources.download.minecraft.net");
    EXPECT_EQ(s.retry_delay, 500ms);
}

TEST(MojangAgent, TrustsTheExtraAuthorityItIsMadeWith) {
    if (!fakes::https_available()) GTEST_SKIP() << "this build has no HTTPS fakes";
    FakeServer secure(fakes::Scheme::Https);
    secure.on("GET", "/x", Reply::text("ok"));
    const http::Request request = http::Request::get(secure.url("/x"));
    // With no extra authority file, the system store is used, and it rejects the fake's
    // certificate.
    EXPECT_FALSE(mojang_agent({}).send(request)) << "the system's authorities do not know the fake";
    const auto trusted = mojang_agent(FakeServer::ca_file()).send(request);
    ASSERT_TRUE(trusted) << trusted.error().display();
    EXPECT_EQ(trusted->body, "ok");
    // The same authority path must return the very same agent object, compared by address.
    EXPECT_EQ(&mojang_agent(FakeServer::ca_file()), &mojang_agent(FakeServer::ca_file())) << "one pool per authority";
}

TEST(MojangDownload, PartialFileNamedAfterTargetAndProcess) {
    const std::string pid = std::to_string(::getpid());
    // The partial name is the target name followed by the process id and ".part".
    EXPECT_EQ(partial_file_path("/v/26.3/26.3.jar"), fs::path("/v/26.3/26.3.jar." + pid + ".part"));
#ifndef _WIN32  // Windows names are UTF-16: no name holds bytes that are not UTF-8
    // A name that is not valid UTF-8, and an empty file name, are both replaced by the same fixed
    // stem.
    EXPECT_EQ(partial_file_path("/v/bad\xff"), fs::path("/v/plik." + pid + ".part"));
#endif
    EXPECT_EQ(partial_file_path("/v/"), fs::path("/v/plik." + pid + ".part"));
}

TEST(MojangDownload, VerifiedDownloadStreamsThroughPartialFileAndReplacesTarget) {
    TempDir dir;
    FakeServer server;
    // 200,000 bytes with a 300 ms body delay keep the partial file on disk long enough to be seen.
    const std::string body(200'000, 'q');
    Reply slow = Reply::bytes(body);
    slow.body_delay = 300ms;
    server.on("GET", "/ab/file", slow);
    const MojangHosts hosts = MojangHosts::from_bases(bases_of({{"MARVOLT_RESOURCES_BASE", server.base()}}));
    const fs::path target = dir.path() / "deep" / "er" / "target.bin";
    fs::create_directories(target.parent_path());
    ASSERT_TRUE(write_file(target, "old content"));
    const fs::path part = target.parent_path() / fmt::format("target.bin.{}.part", ::getpid());

    std::uint64_t reported = 0;
    Attempt<void> result;
    std::atomic<bool> finished{false};
    // The download runs on its own thread so this thread can poll for the partial file meanwhile.
    std::thread t([&] {
        result = download_file_verified(mojang_agent({}), hosts, "https://resources.download.minecraft.net/ab/file",
                                        target, body.size(), sha1_of(body), [&](std::uint64_t n) { reported += n; });
        finished = true;
    });
    // Watched for as long as the download runs, however late a busy machine starts it.
    bool saw_part = false;
    while (!saw_part && !finished) {
        saw_part = fs::exists(part);
        std::this_thread::sleep_for(5ms);
    }
    t.join();
    ASSERT_TRUE(result) << result.error().error.text();
    // Seeing the part shows the body went there before the rename. The callback's increments must
    // add up to the full size.
    EXPECT_TRUE(saw_part);
    EXPECT_EQ(reported, body.size());
    EXPECT_EQ(*read_file(target), body);
    EXPECT_TRUE(partial_files(dir.path()).empty());
    const auto req = server.requests("GET", "/ab/file");
    ASSERT_EQ(req.size(), 1u);
    // Exactly one request, and it carries the agent's own User-Agent.
    EXPECT_EQ(req[0].header("User-Agent"), "Marvolt");
}

// A scripted reply, the size and digest the download is told to expect, and the text and retry
// flag the failure must carry.
struct FailureCase {
    std::string name;
    Reply reply;
    std::uint64_t expected_size;
    std::string expected_sha1;
    std::string message;  // after "błąd pobierania: <url>: "
    bool retryable;
};

TEST(MojangDownload, FailuresCarryTheirTextsAndRetryFlagsAndLeaveNothingBehind) {
    const std::string body = "0123456789";
    const std::string good = sha1_of(body);
    const std::string empty_sha1 = sha1_of("");
    Reply dropped = Reply::bytes(body + body);
    dropped.drop_after = 5;
    // Size and digest failures and 408, 429 and 503 are retryable, while 403 and 404 are not. For
    // example, 10 bytes against an announced 9 fail as too long, and against 11 as too short.
    const std::vector<FailureCase> cases = {
        {"more data than announced", Reply::bytes(body), 9, good, "the server sent more data than announced (9 B)",
         true},
        {"any byte when zero announced", Reply::bytes("x"), 0, empty_sha1,
         "the server sent more data than announced (0 B)", true},
        {"short body", Reply::bytes(body), 11, good, "odebrano 10 B zamiast 11 B", true},
        {"wrong digest", Reply::bytes(body), 10, std::string(40, 'a'),
         fmt::format("wrong SHA-1 checksum {} instead of {}", good, std::string(40, 'a')), true},
        {"404", Reply::text("gone", 404), 10, good, "HTTP 404", false},
        {"403", Reply::text("no", 403), 10, good, "HTTP 403", false},
        {"503", Reply::text("busy", 503), 10, good, "HTTP 503", true},
        {"429", Reply::text("slow down", 429), 10, good, "HTTP 429", true},
        {"408", Reply::text("late", 408), 10, good, "HTTP 408", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeServer server;
        server.on("GET", "/ab/x", c.reply);
        const MojangHosts hosts = MojangHosts::from_bases(bases_of({{"MARVOLT_RESOURCES_BASE", server.base()}}));
        const fs::path target = dir.path() / "o" / "x";
        const std::string url = "https://resources.download.minecraft.net/ab/x";
        const auto r =
            download_file_verified(mojang_agent({}), hosts, url, target, c.expected_size, c.expected_sha1, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error.text(), fmt::format("błąd pobierania: {}: {}", url, c.message));
        EXPECT_EQ(r.error().retry, c.retryable);
        // Even on failure the target is never created, and the partial file is removed.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(partial_files(dir.path()).empty());
    }

    // A connection dropped inside the body: the client's own text, retryable.
    TempDir dir;
    FakeServer server;
    server.on("GET", "/ab/x", dropped);
    const MojangHosts hosts = MojangHosts::from_bases(bases_of({{"MARVOLT_RESOURCES_BASE", server.base()}}));
    const auto r = download_file_verified(mojang_agent({}), hosts, server.url("/ab/x"), dir.path() / "x", 20, good, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().retry);
    // The client's own message text is not fixed, so only its URL prefix is checked.
    EXPECT_TRUE(r.error().error.message().starts_with(server.url("/ab/x") + ": ")) << r.error().error.message();
    EXPECT_TRUE(partial_files(dir.path()).empty());
}

TEST(MojangDownload, EmptyObjectAndRefusedAddress) {
    TempDir dir;
    FakeServer server;
    server.on("GET", "/da/empty", Reply::bytes(""));
    const MojangHosts hosts = MojangHosts::from_bases(bases_of({{"MARVOLT_RESOURCES_BASE", server.base()}}));
    const fs::path empty = dir.path() / "objects" / "da" / "empty";
    // A zero-byte object with the digest of empty input succeeds and leaves an empty file.
    ASSERT_TRUE(download_file_verified(mojang_agent({}), hosts, server.url("/da/empty"), empty, 0, sha1_of(""), {}));
    EXPECT_EQ(fs::file_size(empty), 0u);

    int attempts = 0;
    DownloadSettings settings;
    settings.hosts = hosts;
    // A no-op sleep makes any retry wait cost nothing.
    settings.sleep = [](std::chrono::milliseconds) {};
    const fs::path refused = dir.path() / "new-folder" / "x";
    const auto r = download_with_retries(settings, [&] {
        ++attempts;
        return download_file_verified(mojang_agent({}), hosts, "http://resources.download.minecraft.net/ab/x", refused,
                                      1, std::string(40, 'a'), {});
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(r.error().retry);
    // Plain http is refused on the first attempt without retry, and the target's new folder is
    // never created.
    EXPECT_FALSE(fs::exists(dir.path() / "new-folder"));
}

TEST(MojangDownload, RetryPolicyDoublesItsWaitAndStopsAtFour) {
    // Four attempts at most. Ten retryable failures wait 500, 1000 and 2000 ms between attempts.
    // Two failures succeed on the third attempt, a non-retryable failure stops at once, and zero
    // failures succeed without waiting.
    const struct {
        bool retryable;
        int failures;
        int attempts;
        std::vector<std::chrono::milliseconds> waits;
        bool ok;
    } cases[] = {
        {true, 10, 4, {500ms, 1000ms, 2000ms}, false},
        {true, 2, 3, {500ms, 1000ms}, true},
        {false, 10, 1, {}, false},
        {true, 0, 1, {}, true},
    };
    for (const auto& c : cases) {
        DownloadSettings settings;
        std::vector<std::chrono::milliseconds> waits;
        settings.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
        int attempts = 0;
        const auto r = download_with_retries(settings, [&]() -> Attempt<void> {
            if (++attempts > c.failures) return {};
            return std::unexpected(
                DownloadFailure{AssetsError::download(fmt::format("attempt {}", attempts)), c.retryable});
        });
        EXPECT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(waits, c.waits);
        if (!r) {
            EXPECT_EQ(r.error().error.message(), fmt::format("attempt {}", c.attempts));  // the last one
        }
    }
}

TEST(MojangDownload, CommitAcceptsAnExistingFileOnlyWhenItHoldsTheSameContent) {
    // The injected rename always fails with permission denied, so the outcome depends only on the
    // existing-target check.
    const RenameFn failing_rename = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::permission_denied);
    };
    const auto same_as = [](std::string expected) {
        return [expected](const fs::path& p) { return *read_file(p) == expected; };
    };
    enum class Target { RegularSame, RegularOther, Folder, Missing, Symlink };
    // Only a regular file with the same content passes. A different file, a folder, a missing
    // target and a symlink all fail as I/O errors.
    const struct {
        Target target;
        bool ok;
    } cases[] = {
        {Target::RegularSame, true}, {Target::RegularOther, false}, {Target::Folder, false},
        {Target::Missing, false},    {Target::Symlink, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target));
        TempDir dir;
        const fs::path part = dir.path() / "t.part";
        const fs::path target = dir.path() / "t";
        ASSERT_TRUE(write_file(part, "new"));
        switch (c.target) {
            case Target::RegularSame: ASSERT_TRUE(write_file(target, "new")); break;
            case Target::RegularOther: ASSERT_TRUE(write_file(target, "old")); break;
            case Target::Folder: fs::create_directory(target); break;
            case Target::Missing: break;
            case Target::Symlink:
#ifdef _WIN32  // symbolic links need a privilege on Windows that a user rarely has
                continue;
#else
                ASSERT_TRUE(write_file(dir.path() / "real", "new"));
                fs::create_symlink(dir.path() / "real", target);
                break;
#endif
        }
        const auto r = commit_partial_file(part, target, same_as("new"), failing_rename);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error().kind(), AssetsError::Kind::Io);
            EXPECT_TRUE(r.error().text().starts_with("błąd wejścia/wyjścia: ")) << r.error().text();
        }
        // Whether the commit succeeds or fails, the partial file is gone afterwards.
        EXPECT_FALSE(fs::exists(part));
    }

    // The real rename replaces an existing regular file.
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "p", "new"));
    ASSERT_TRUE(write_file(dir.path() / "t", "old"));
    // An empty check callback with the real rename still replaces the old content.
    ASSERT_TRUE(commit_partial_file(dir.path() / "p", dir.path() / "t", {}));
    EXPECT_EQ(*read_file(dir.path() / "t"), "new");
}

TEST(MojangDownload, ThrottledFileProgressReportsAtMostEvery100ms) {
    struct Rec {
        std::uint64_t bytes_done = 0;
    } rec;
    std::vector<std::uint64_t> seen;
    const std::function<void(const Rec&)> report = [&](const Rec& r) { seen.push_back(r.bytes_done); };
    const auto t0 = std::chrono::steady_clock::time_point(10s);
    // last starts at the step's start time; a call less than 100 ms after it only adds to
    // bytes_done.
    auto last = t0;
    throttled_file_progress(rec, last, report, 10, t0 + 50ms);   // too soon after the step began
    throttled_file_progress(rec, last, report, 10, t0 + 100ms);  // exactly 100 ms: reported
    throttled_file_progress(rec, last, report, 10, t0 + 199ms);
    throttled_file_progress(rec, last, report, 10, t0 + 50ms);  // clock went back: counts as no time
    throttled_file_progress(rec, last, report, 10, t0 + 200ms);
    // The trace is 10 at 50 ms (silent), 20 at 100 ms (reported), 30 at 199 ms and 40 at the
    // backward 50 ms (silent), then 50 at 200 ms (reported, 100 ms after the last report).
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{20, 50}));
    EXPECT_EQ(rec.bytes_done, 50u);
}

// Workers of one pool: the first failure stops everyone from taking new objects, objects held finish.
TEST(MojangPool, FirstFailureStopsTheOthersAndIsTheResult) {
    TempDir dir;
    FakeServer server;
    constexpr int kWorkers = 6;  // the fake serves 8 connections at once; each worker holds one
    std::vector<WorldObject> objects;
    for (int i = 0; i < 30; ++i) {
        std::string content = fmt::format("pool object {}", i);
        objects.push_back({"", content, sha1_of(content)});
    }
    DownloadPoolState state;
    // Object 0 fails only once every worker holds an object, and the others answer only once the
    // failure has stopped the pool, so the counts below are exact however slowly the workers start.
    for (int i = 1; i < 30; ++i) {
        const auto& content = objects[i].content;
        server.on("GET", MojangWorld::object_path(objects[i]), [&state, content](const RecordedRequest&) {
            // Each successful reply waits, in 5 ms steps for up to 10 s, until abort is set.
            for (int ms = 0; !state.abort.load() && ms < 10'000; ms += 5) std::this_thread::sleep_for(5ms);
            return Reply::bytes(content);
        });
    }
    server.on("GET", MojangWorld::object_path(objects[0]), [&server](const RecordedRequest&) {
        // The failing reply waits until all six workers have sent a request, so each one holds an
        // object when the pool aborts.
        server.wait_for_requests(kWorkers, 10'000ms);
        return Reply::text("gone", 404);
    });

    for (const auto& o : objects) state.pending_objects.push_back({o.hash, o.content.size()});
    state.settings = download_settings(bases_of({{"MARVOLT_RESOURCES_BASE", server.base()}}), {});
    state.assets_dir = dir.path();
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) threads.emplace_back([&] { download_worker(state); });
    for (auto& t : threads) t.join();

    EXPECT_TRUE(state.abort.load());
    EXPECT_EQ(state.finished_workers.load(), static_cast<std::size_t>(kWorkers));
    // Six requests, one per worker: the five held objects finish after the abort, no new one is
    // taken, and every worker counts itself finished.
    EXPECT_EQ(state.objects_done.load(), static_cast<std::uint64_t>(kWorkers - 1));
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kWorkers));
    std::uint64_t bytes = 0;
    for (int i = 1; i < kWorkers; ++i) {
        EXPECT_TRUE(fs::exists(asset_object_path(dir.path(), objects[i].hash)));
        bytes += objects[i].content.size();
    }
    // The byte count is exactly the sum of objects 1 to 5, the ones held when the failure struck.
    EXPECT_EQ(state.bytes_done.load(), bytes);
    const auto error = state.take_first_error();
    ASSERT_TRUE(error);
    // The stored error names the object base followed by the failed object's path.
    EXPECT_EQ(error->text(), fmt::format("błąd pobierania: {}{}: HTTP 404", state.settings.object_base,
                                         MojangWorld::object_path(objects[0])));
}

TEST(MojangPool, TheErrorStoredFirstWinsNotTheLowestObject) {
    TempDir dir;
    FakeServer server;
    std::vector<WorldObject> objects;
    for (int i = 0; i < 3; ++i) {
        std::string content = fmt::format("o{}", i);
        objects.push_back({"", content, sha1_of(content)});
    }
    server.on("GET", MojangWorld::object_path(objects[0]), Reply::text("late", 404).delayed(400ms));
    // Object 1's 403 arrives after 50 ms and object 0's 404 after 400 ms, so the earlier stored
    // error wins even though object 0 comes first.
    server.on("GET", MojangWorld::object_path(objects[1]), Reply::text("early", 403).delayed(50ms));
    server.on("GET", MojangWorld::object_path(objects[2]), Reply::bytes(objects[2].content));
    DownloadSettings settings = download_settings(bases_of({{"MARVOLT_RESOURCES_BASE", server.base()}}), {});
    std::vector<ObjectRef> missing;
    for (const auto& o : objects) missing.push_back({o.hash, o.content.size()});
    // The record already counts 7 of 10 objects and 70 of 100 bytes; the download adds to these
    // counts.
    AssetProgress record{AssetPhase::Objects, 7, 10, 70, 100};
    const auto r = download_missing_objects(settings, {dir.path() / "v", dir.path()}, missing, record, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().ends_with(": HTTP 403")) << r.error().text();
    EXPECT_EQ(record.done, 8u);  // the one object that made it
    // Bytes grow only by the size of the one object that was stored.
    EXPECT_EQ(record.bytes_done, 70u + objects[2].content.size());
}

}  // namespace
}  // namespace mv::assets
