/*
 * Builds the updater's configuration and decides whether a newer signed launcher release is
 * published. make_updater_config wraps the caller's log with a prefix and derives the state file
 * and the work folder from the home and downloads folders. check_for_update fetches the manifest
 * and its signature, has them parsed against the built-in key and passes the result to
 * decide_update. decide_update weighs the running executable's digest, the version triple and the
 * build in the state file, and yields UpdateCurrent, an Error or a PendingUpdate built from the
 * manifest and the configuration.
 */
#include "mv/selfupdate/check.hpp"

#include <thread>

#include <fmt/format.h>

#include "config_calls.hpp"
#include "mv/release/release_key.hpp"
#include "mv/selfupdate/install.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace mv::selfupdate {

using detail::log_line;
using detail::pause;

namespace {

// Fetch-and-verify rounds before the last error is returned; the pause of config.retry_delay comes
// only between rounds.
constexpr int kCheckAttempts = 3;

}  // namespace

UpdaterConfig make_updater_config(SelfUpdateLog log, platform::EnvReader env, const UpdateFolders& folders,
                                  const ServiceBases& bases, std::filesystem::path exe_path) {
    UpdaterConfig config;
    // The lambda owns the moved log, and an empty log turns every line into nothing. For example,
    // "disabled: x" reaches the log as "[self-update] disabled: x".
    config.log = [log = std::move(log)](std::string_view text) {
        if (log) log(fmt::format("[self-update] {}", text));
    };
    config.env = std::move(env);
    // This must come after config.log is set, so that a warning about the update base goes out
    // with the prefix.
    config.base_url = update_base_url(bases, config.log);
    config.exe_path = std::move(exe_path);
    config.state_path = folders.home / kStateFileName;
    config.work_dir = folders.downloads / "launcher";
    config.current_version = std::string(release::launcher_version());
    config.public_key = release::builtin_release_key();
    return config;
}

UpdateCheckOutcome check_for_update(const UpdaterConfig& config) {
    // A disabled updater is reported as current, so nothing is fetched.
    if (auto reason = self_update_disabled(config.env, config.exe_path)) {
        log_line(config, fmt::format("disabled: {}", *reason));
        return UpdateCurrent{};
    }
    const std::string manifest_url = fmt::format("{}/{}", config.base_url, kManifestFileName);
    const std::string signature_url = fmt::format("{}/{}", config.base_url, kSignatureFileName);

    // Only the latest round's failure is kept; each failed round overwrites it.
    Error last;
    for (int attempt = 1; attempt <= kCheckAttempts; ++attempt) {
        if (attempt > 1) pause(config, config.retry_delay);

        // A fresh agent per request: nothing of one request's connection state reaches the next.
        auto manifest = fetch_no_cache(*make_update_agent(30, config.ca_file), manifest_url, kLauncherManifestLimit);
        if (!manifest) {
            last = std::move(manifest).error();
            continue;
        }
        // A 404 on the manifest arrives as an empty optional: nothing is published yet, so the
        // loop ends without another round.
        if (!*manifest) {
            log_line(config, "no launcher release on the CDN yet");
            return UpdateCurrent{};
        }
        auto signature = fetch_no_cache(*make_update_agent(30, config.ca_file), signature_url, kLauncherSignatureLimit);
        // Unlike a missing manifest, a missing or failed signature only ends this round, and the
        // next round fetches both files again.
        if (!signature || !*signature) {
            last = Error("the launcher manifest has no signature");
            continue;
        }
        // A manifest that parse_manifest rejects is also retried, because the next round fetches a
        // fresh copy.
        auto parsed = release::parse_manifest(**manifest, **signature, config.public_key, kLauncherExeName);
        if (!parsed) {
            last = std::move(parsed).error();
            continue;
        }
        return decide_update(config, *parsed);
    }
    // After three failed rounds the caller sees the last error under this context.
    return std::move(last).context("sprawdzanie aktualizacji launchera");
}

UpdateCheckOutcome decide_update(const UpdaterConfig& config, const release::Manifest& manifest) {
    // The release check accepts any letter case of the name; the swap below needs the exact one, and a
    // launcher release carries nothing else.
    if (manifest.files.size() != 1 || manifest.files.front().path != kLauncherExeName)
        return Error::format("the launcher manifest has disallowed files (only {} is expected)", kLauncherExeName);
    const release::FileEntry& file = manifest.files.front();

    // An unreadable executable gives no digest and skips straight to the version and build checks.
    const auto running = release::sha256_file(config.exe_path);
    const std::optional<State> record = read_state_file(config.state_path);

    // The running file is already the release. The record is written only when it is missing or
    // holds an older build, so an equal record is not rewritten.
    if (running && *running == file.sha256) {
        if (!record || record->build < manifest.build) {
            // Best effort: without the record the next check merely compares versions again.
            (void)write_state_file(config.state_path, State{manifest.build, manifest.version, file.sha256});
        }
        // An installation that was cut off after the swap left its download behind.
        remove_update_leftovers(config, manifest);
        return UpdateCurrent{};
    }
    // Arrays compare element by element: "1.4.0" against a running "1.10.2" is {1,4,0} < {1,10,2},
    // so the release is skipped. An empty current version skips this test.
    if (!config.current_version.empty() && version_triple(manifest.version) < version_triple(config.current_version)) {
        log_line(config, fmt::format("release {} on the CDN is older than the running launcher {} — skipping",
                                     manifest.version, config.current_version));
        return UpdateCurrent{};
    }
    // An equal build also skips. With record build 57 and manifest build 57, nothing is installed
    // even though the digests differ.
    if (record && manifest.build <= record->build) {
        log_line(config, fmt::format("manifest build {} is not newer than the installed {} — skipping", manifest.build,
                                     record->build));
        return UpdateCurrent{};
    }
    log_line(config, fmt::format("launcher {} (build {}) is available", manifest.version, manifest.build));
    return PendingUpdate{manifest, config};
}

}  // namespace mv::selfupdate
