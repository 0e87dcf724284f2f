/*
 * Builds a signed game release inside the test and wires it to a fake release server and a job
 * configuration. make_release packs the files into a tar, wraps it in a zstd frame and derives a
 * manifest whose archive entry describes that archive. It then signs the manifest text with the
 * test's own signer. serve_release publishes the manifest, the signature and the ranged archive.
 * JobFixture ties a temporary folder, the signer, the server and a JobRecord together: config
 * points the job at the server and folders and sends its sleeps and log lines into the record, and
 * run passes the record's sink as the progress sink.
 */
#pragma once
// A signed game release built in the test (files in tar in zstd, manifest, signature with the test's own
// key), a fake release server serving it, and job settings pointing at both.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "builders.hpp"
#include "mv/fakes/server.hpp"
#include "mv/game/game_job.hpp"
#include "mv/game/release_install.hpp"
#include "mv/game/ports.hpp"

namespace mv::game::testing {

namespace fs = std::filesystem;
using release::testing::read_all;
using release::testing::TempDir;
using release::testing::TestFile;
using release::testing::TestSigner;
using release::testing::write_all;

// record is the structured form kept for assertions, while manifest and signature are the exact
// bytes the server hands out.
struct GameRelease {
    std::vector<TestFile> files;
    std::string archive;  // tar in zstd
    release::Manifest record;
    std::string manifest;   // the signed JSON text
    std::string signature;  // raw 64 bytes
};

// The order matters. The archive must be finished before the record's archive entry is filled,
// because its size and hash come from it. The manifest text must be rendered only after every
// record field is set, because the signature covers exactly that text. With the defaults the
// archive is named "marvolt-1.4.0.tar.zstd" and the build is 140.
inline GameRelease make_release(const TestSigner& signer, std::vector<TestFile> files, std::string version = "1.4.0",
                                std::uint64_t build = 140, std::string notes = "") {
    GameRelease r;
    r.files = std::move(files);
    release::testing::TarWriter tar;
    for (const auto& f : r.files) tar.file(f.path, f.data, 0755);
    r.archive = release::testing::zstd_frame(tar.finish());
    r.record = release::testing::manifest_for(r.files);
    r.record.version = std::move(version);
    r.record.build = build;
    r.record.notes = std::move(notes);
    // The archive entry is the archive's file name, its byte size and its hex SHA-256, so a
    // download can be checked against it.
    r.record.archive = {fmt::format("marvolt-{}.tar.zstd", r.record.version), r.archive.size(),
                        release::testing::sha256_hex(r.archive)};
    r.manifest = release::testing::manifest_text(r.record);
    r.signature = signer.sign(r.manifest);
    return r;
}

// The 300000-byte file makes the archive far larger than the two small files alone would.
inline std::vector<TestFile> sample_files() {
    return {{"Marvolt.exe", "#!/bin/sh\necho game\n"},
            {"lib/core.dll", std::string(300000, 'c')},
            {"data/pack.bin", "pack data"}};
}

// The leading slash turns the archive name into the server path, e.g. "/marvolt-1.4.0.tar.zstd".
inline std::string archive_path(const GameRelease& r) { return "/" + r.record.archive.name; }

// Manifest, signature and archive (honouring ranges) as the release server publishes them.
inline void serve_release(fakes::FakeServer& server, const GameRelease& r) {
    server.on("GET", "/marvolt_latest.json", fakes::Reply::bytes(r.manifest));
    server.on("GET", "/marvolt_latest.json.sig", fakes::Reply::bytes(r.signature));
    // The handler captures its own copy, so it does not depend on r still existing when the server
    // answers.
    const std::string archive = r.archive;
    server.on("GET", archive_path(r),
              [archive](const fakes::RecordedRequest& req) { return fakes::ranged_reply(req, archive); });
}

// Collects progress reports and log lines from any thread.
struct JobRecord {
    // One mutex guards all three vectors, because the sink, log and sleep callbacks may be called
    // from job threads.
    std::mutex mutex;
    std::vector<ProgressReport> reports;
    std::vector<std::string> log;
    std::vector<std::chrono::milliseconds> waits;  // the job's pauses, none of them on the wall clock

    // The returned sink captures this, so the JobRecord must outlive every job that uses it.
    ProgressSink sink() {
        return [this](const ProgressReport& r) {
            std::lock_guard lock(mutex);
            reports.push_back(r);
        };
    }
    // This is a substring match: true if any log line contains text anywhere.
    bool logged(std::string_view text) {
        std::lock_guard lock(mutex);
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

struct JobFixture {
    TempDir dir;
    TestSigner signer;
    fakes::FakeServer server;
    JobRecord record;

    JobFixture() = default;
    explicit JobFixture(fakes::Scheme scheme) : server(scheme) {}

    fs::path game() const { return dir / "game"; }
    fs::path downloads() const { return dir / "downloads"; }

    // A 1 ms retry delay and a sleep that only records its argument keep retries from slowing the
    // test, while waits still shows what the job asked for.
    GameJobConfig config(GameJobMode mode = GameJobMode::Install) {
        GameJobConfig c;
        c.update_base = server.base();
        c.game_folder = game();
        c.download_folder = downloads();
        c.retry_delay = std::chrono::milliseconds(1);
        c.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(record.mutex);
            record.waits.push_back(wait);
        };
        c.release_key = signer.public_key;
        c.assets = std::make_shared<SkipAssetsService>();
        c.log = [this](std::string_view line) {
            std::lock_guard lock(record.mutex);
            record.log.emplace_back(line);
        };
        c.mode = mode;
        return c;
    }

    // Each run builds a fresh config but reuses the same record, so reports and log lines
    // accumulate across runs.
    Result<GameJobOutcome> run(GameJobMode mode = GameJobMode::Install) {
        return run_game_job(config(mode), record.sink());
    }
};

}  // namespace mv::game::testing
