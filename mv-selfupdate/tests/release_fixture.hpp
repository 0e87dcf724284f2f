#pragma once
// A signed launcher release built in the test (tar in zstd, manifest, Ed25519 signature with a key made
// for the test), a fake release server that serves it, and a config pointing the updater at both.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "builders.hpp"
#include "mv/fakes/server.hpp"
#include "mv/platform/environment.hpp"
#include "mv/selfupdate/check.hpp"

namespace mv::selfupdate::testing {

using release::testing::TempDir;
using release::testing::TestSigner;

struct LauncherRelease {
    std::string exe;      // the new executable's bytes
    std::string archive;  // tar in zstd holding it as MarvoltLauncher.exe
    release::Manifest record;
    std::string manifest;   // the JSON text that is signed
    std::string signature;  // raw 64 bytes over `manifest`
};

inline LauncherRelease make_release(const TestSigner& signer, std::string version, std::uint64_t build,
                                    std::string exe = "#!/bin/sh\necho new launcher\n") {
    LauncherRelease r;
    r.exe = std::move(exe);
    release::testing::TarWriter tar;
    tar.file(kLauncherExeName, r.exe, 0755);
    r.archive = release::testing::zstd_frame(tar.finish());
    r.record = release::testing::manifest_for({{std::string(kLauncherExeName), r.exe}});
    r.record.version = std::move(version);
    r.record.build = build;
    r.record.archive = {fmt::format("MarvoltLauncher-{}.tar.zst", r.record.version), r.archive.size(),
                        release::testing::sha256_hex(r.archive)};
    r.manifest = release::testing::manifest_text(r.record);
    r.signature = signer.sign(r.manifest);
    return r;
}

inline std::string archive_path(const LauncherRelease& r) { return "/" + r.record.archive.name; }

// Manifest, signature and archive (with ranges) as the release server publishes them.
inline void serve_release(fakes::FakeServer& server, const LauncherRelease& r) {
    server.on("GET", "/marvolt_launcher_latest.json", fakes::Reply::bytes(r.manifest));
    server.on("GET", "/marvolt_launcher_latest.json.sig", fakes::Reply::bytes(r.signature));
    const std::string archive = r.archive;
    server.on("GET", archive_path(r),
              [archive](const fakes::RecordedRequest& req) { return fakes::ranged_reply(req, archive); });
}

// A temporary installation: the running launcher as a plain file in app/, the home folder in home/.
struct Installation {
    TempDir dir;
    std::filesystem::path exe = dir / "app/MarvoltLauncher";
    std::string old_exe = "#!/bin/sh\necho old launcher\n";
    std::vector<std::string> log;
    std::vector<std::chrono::milliseconds> sleeps;

    Installation() {
        std::filesystem::create_directories(exe.parent_path());
        release::testing::write_all(exe, old_exe);
        std::filesystem::permissions(exe, std::filesystem::perms(0755));
    }

    std::filesystem::path home() const { return dir / "home"; }
    std::filesystem::path work_dir() const { return home() / "downloads/launcher"; }
    std::filesystem::path state_path() const { return home() / "launcher-update.json"; }

    UpdaterConfig config(const fakes::FakeServer& server, const TestSigner& signer) {
        UpdaterConfig c;
        c.base_url = server.base();
        c.exe_path = exe;
        c.state_path = state_path();
        c.work_dir = work_dir();
        c.current_version = "0.6.1";
        c.log = [this](std::string_view text) { log.emplace_back(text); };
        c.public_key = signer.public_key;
        c.env = platform::fixed_env({});
        c.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        return c;
    }

    bool logged(std::string_view text) const {
        for (const auto& line : log)
            if (line == text) return true;
        return false;
    }
};

}  // namespace mv::selfupdate::testing
