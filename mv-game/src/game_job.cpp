/*
 * Decides whether the game release at the game folder should be installed, repaired or kept, then
 * makes sure the Minecraft assets it needs are present. run_game_job cleans leftovers, reads the
 * installed record, and fetches the signed manifest and signature with retries. It compares that
 * manifest with the installed one, verifies files where the release is the same, installs or
 * repairs, and finally runs the assets step. The job mode (Check, Repair, Assets), repair_only and
 * the interrupted-install marker each change which steps run and how thoroughly files are hashed.
 */
#include "mv/game/game_job.hpp"
#include "mv/common/files.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "mv/http/client.hpp"
#include "mv/http/retry.hpp"
#include "mv/game/client_jar.hpp"
#include "mv/game/file_placement.hpp"
#include "mv/game/release_install.hpp"
#include "mv/game/release_program.hpp"
#include "mv/release/installed.hpp"
#include "mv/release/release_agent.hpp"

namespace mv::game {

namespace {

namespace fs = std::filesystem;

// Bounds the body read of the manifest and signature downloads done by fetch_small_file.
constexpr std::chrono::seconds kSmallFileBodyTimeout{30};

// Shown when the manifest fails to parse or verify; the underlying error goes only to the log.
constexpr std::string_view kRejectedText =
    "The release was rejected because it could not be verified (invalid signature or release information). "
    "Details are in launcher.log.";

// A missing log callback makes logging a no-op.
void log_line(const GameJobConfig& config, std::string_view text) {
    if (config.log) config.log(text);
}

// A missing progress sink makes reporting a no-op.
void report(const ProgressSink& progress, ProgressReport r) {
    if (progress) progress(r);
}

// Names used in decision_debug's log text; a value outside the enum gives an empty name.
std::string_view reason_name(InstallReason reason) {
    switch (reason) {
        case InstallReason::NotInstalled: return "NotInstalled";
        case InstallReason::NewBuild: return "NewBuild";
        case InstallReason::Changed: return "Changed";
        case InstallReason::Damaged: return "Damaged";
    }
    return "";
}

// Whole minutes since 1970 in UTC: caches in between hand out a manifest at most a minute old.
std::uint64_t cache_minute() {
    // A clock set before 1970 gives 0 rather than a wrapped unsigned value; 90 seconds after the
    // epoch gives minute 1.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(since).count());
}

// One attempt's result: the release, or why not, with rejection told apart from an unreachable server.
struct FetchFailure {
    Error error;
    // True only when both files arrived but parse_manifest refused them; any download failure
    // leaves it false.
    bool rejected = false;
};

// Trailing slashes are stripped so each file name is joined with exactly one slash. The manifest
// is fetched first, so its failure skips the signature download. The raw text and signature are
// kept alongside the parsed manifest.
std::expected<SignedRelease, FetchFailure> fetch_release(const GameJobConfig& config) {
    std::string_view base = config.update_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    auto raw = fetch_small_file(fmt::format("{}/{}", base, kManifestFileName), release::kManifestLimit, config.ca_file);
    if (!raw) return std::unexpected(FetchFailure{std::move(raw).error(), false});
    auto signature = fetch_small_file(fmt::format("{}/{}", base, kSignatureFileName), kSignatureLimit, config.ca_file);
    if (!signature) return std::unexpected(FetchFailure{std::move(signature).error(), false});
    auto manifest = release::parse_manifest(*raw, *signature, config.release_key, release::kGameExe);
    if (!manifest) return std::unexpected(FetchFailure{std::move(manifest).error(), true});
    return SignedRelease{std::move(*manifest), std::move(*raw), std::move(*signature)};
}

// The pause comes only between attempts, never before the first. A rejection is retried like an
// unreachable server, and only the last attempt's failure is returned.
std::expected<SignedRelease, FetchFailure> fetch_with_retries(const GameJobConfig& config) {
    std::optional<FetchFailure> last;
    for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
        if (attempt > 1) http::pause(config.sleep, config.retry_delay);
        auto fetched = fetch_release(config);
        if (fetched) return fetched;
        last = std::move(fetched).error();
    }
    return std::unexpected(std::move(*last));
}

// Whether the client jar of Minecraft `minecraft` is one the game may load, as `play` looks at it before the
// game starts: the check asks for the repair where `play` would refuse, and the job fetches it anew.
bool client_whole(const GameJobConfig& config, std::string_view minecraft) {
    // The versions folder is left empty when no Minecraft data service is configured, and then the
    // jar counts as whole.
    if (config.versions_folder.empty()) return true;
    CheckedFiles checked(config.data_folder);
    const bool whole = !client_jar_refusal(config.versions_folder, minecraft, checked);
    // The record is saved so later checks can skip re-hashing files that have not changed.
    checked.save();
    return whole;
}

// Cases are tried in order. If nothing is installed, it installs. If the installed build is
// higher, it is RejectedOlder and never downgraded; for example, installed 12 against server 11 is
// rejected. A higher server build installs as NewBuild. The same build with any differing field
// installs as Changed. Only an identical release gets its files verified: UpToDate when they pass,
// Damaged otherwise.
ReleaseDecision decide(const SignedRelease& fresh, const release::InstalledManifest* installed, bool full,
                       const GameJobConfig& config, const ProgressSink& progress) {
    using K = ReleaseDecision::Kind;
    if (!installed) return {K::Install, InstallReason::NotInstalled};
    const auto& old = installed->manifest;
    if (old.build > fresh.manifest.build) return {K::RejectedOlder, {}};
    if (old.build < fresh.manifest.build) return {K::Install, InstallReason::NewBuild};
    if (!same_release(old, fresh.manifest)) return {K::Install, InstallReason::Changed};
    // Short-circuits, so the client jar is only looked at once the release files have passed.
    if (verify_installed_files(full, old.files, config.game_folder, progress, config.data_folder) &&
        client_whole(config, old.minecraft))
        return {K::UpToDate, {}};
    return {K::Install, InstallReason::Damaged};
}

// Assets reports come many times a second from parallel downloads; only some go on.
ProgressSink throttled_progress_sender(const ProgressSink& progress, const JobClock& clock) {
    // Shared so every copy of the returned sink feeds one throttle.
    auto throttle = std::make_shared<ProgressThrottle>(clock);
    return [progress, throttle](const ProgressReport& r) {
        // A report counts as last only when a nonzero total is reached; total 0 never does.
        const bool last = r.total > 0 && r.done >= r.total;
        if (!throttle->pass(last)) return;
        // Reports are re-tagged with the Assets phase whatever phase they arrived with.
        report(progress, {r.text, r.done, r.total, ProgressPhase::Assets});
    };
}

Status assets_step(const GameJobConfig& config, const std::string& minecraft, const ProgressSink& progress,
                   const JobClock& clock) {
    // Check mode never looks at or downloads assets.
    if (config.mode == GameJobMode::Check) return {};
    // Without the Minecraft data the game cannot start; calling the job a success would hide that.
    if (!config.assets)
        return fail("The game assets for Minecraft {} cannot be checked: no Minecraft data service is available.",
                    minecraft);
    // Outside Repair, the download is skipped when the assets are ready and the client jar is
    // whole; Repair always reinstalls.
    if (config.mode != GameJobMode::Repair && config.assets->assets_ready(minecraft) && client_whole(config, minecraft))
        return {};
    log_line(config, fmt::format("Mojang assets for {}", minecraft));
    return with_context(config.assets->install_assets(minecraft, throttled_progress_sender(progress, clock)),
                        fmt::format("downloading the game assets for Minecraft {}", minecraft));
}

// symlink_status also sees a marker that is a dangling link; an error reading it counts as no
// marker.
bool marker_exists(const fs::path& game) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(game / release::kInstallingMarkerName, ec));
}

}  // namespace

// Text for the decision log line, e.g. "Install(NewBuild)".
std::string decision_debug(const ReleaseDecision& decision) {
    switch (decision.kind) {
        case ReleaseDecision::Kind::Install: return fmt::format("Install({})", reason_name(decision.reason));
        case ReleaseDecision::Kind::UpToDate: return "UpToDate";
        case ReleaseDecision::Kind::RejectedOlder: return "RejectedOlder";
    }
    return "";
}

// Doubled braces print literal braces, e.g. Installed { version: "2.1" }.
std::string outcome_debug(const GameJobOutcome& outcome) {
    using K = GameJobOutcome::Kind;
    switch (outcome.kind) {
        case K::Current: return fmt::format("UpToDate {{ version: \"{}\" }}", outcome.version);
        case K::UpdateAvailable:
            return fmt::format("Available {{ version: \"{}\", build: {} }}", outcome.version, outcome.build);
        case K::Installed: return fmt::format("Installed {{ version: \"{}\" }}", outcome.version);
        case K::Repaired: return fmt::format("Repaired {{ version: \"{}\" }}", outcome.version);
        case K::Offline: return fmt::format("Offline {{ version: \"{}\" }}", outcome.version);
    }
    return "";
}

// Builds are not compared here; decide calls this only once they are equal. Files are compared
// position by position, so the same files in another order count as a change.
bool same_release(const release::Manifest& a, const release::Manifest& b) {
    auto archive_equal = [](const release::ArchiveInfo& x, const release::ArchiveInfo& y) {
        return x.size == y.size && x.name == y.name && x.sha256 == y.sha256;
    };
    auto files_equal = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].size != y[i].size || x[i].path != y[i].path || x[i].sha256 != y[i].sha256) return false;
        return true;
    };
    return a.format == b.format && a.critical == b.critical && a.version == b.version && a.minecraft == b.minecraft &&
           a.created == b.created && a.notes == b.notes && archive_equal(a.archive, b.archive) &&
           files_equal(a.files, b.files);
}

// all_of stops at the first failing file. The cheap size check runs before hashing, and the record
// is saved even when a file fails.
bool quick_check_installed_files(std::span<const release::FileEntry> files, const fs::path& game,
                                 const fs::path& data) {
    // Every file is looked at as `play` looks at it, digests included (taken again only for a file that changed
    // since it was last found whole): the check says "repair" wherever `play` would refuse to start.
    CheckedFiles checked(data);
    const bool whole = std::ranges::all_of(files, [&](const release::FileEntry& f) {
        return installed_file_fits(game / f.path, f.size) && release_file_whole(game / f.path, f, checked);
    });
    checked.save();
    return whole;
}

// Unlike the quick check, the full path does not stop at a failure, so progress runs through every
// file. A report is sent before each file, counting bytes of the files before it. For example,
// with files of 10, 20 and 30 bytes, the reports show 0, 10 and 30 of 60.
bool verify_installed_files(bool full, std::span<const release::FileEntry> files, const fs::path& game,
                            const ProgressSink& progress, const fs::path& data) {
    if (!full) return quick_check_installed_files(files, game, data);
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    std::uint64_t done = 0;
    bool all_pass = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        report(progress, {fmt::format("Verifying game files ({} / {})", i + 1, files.size()), done, total,
                          ProgressPhase::Checking});
        const fs::path path = game / f.path;
        // Hashed again whatever the record of checked files holds: a full check trusts no earlier one.
        CheckedFiles hashed{fs::path()};
        const bool pass = installed_file_fits(path, f.size) && release_file_whole(path, f, hashed);
        all_pass = all_pass && pass;
        done += f.size;
    }
    return all_pass;
}

// The minute-based query changes once a minute, so caches hand out a fresh copy at most a minute
// old. It is appended with "?", so the address must carry no query of its own. Errors are given
// the address as context.
Result<std::string> fetch_small_file(std::string_view address, std::uint64_t limit, const fs::path& ca_file) {
    auto agent = release::new_release_agent(kSmallFileBodyTimeout, ca_file);
    auto request = http::Request::get(fmt::format("{}?cb={}", address, cache_minute()));
    request.header("Cache-Control", "no-cache");
    // The body limit caps the download at the caller's size limit.
    request.body_limit = static_cast<std::size_t>(limit);
    auto response = agent->send(request);
    if (!response) return std::unexpected(std::move(response).error().context(std::string(address)));
    return std::move(response->body);
}

// Returns Current with the installed version, or "custom" when none is installed, whenever no
// release step runs.
Result<GameJobOutcome> run_game_job(const GameJobConfig& config, const ProgressSink& progress, const JobClock& clock) {
    using K = GameJobOutcome::Kind;
    const fs::path& game = config.game_folder;
    log_line(config, fmt::format("start: mode {}, address {}, game in {}", game_job_mode_name(config.mode),
                                 config.update_base, game.string()));
    // Leftovers are removed and the installed record completed before it is read, so the read sees
    // the completed record.
    release::remove_old_leftovers(game);
    release::complete_installed_record(game, config.release_key);
    auto installed = release::read_installed_manifest(game, config.release_key);
    // The marker means an install was cut off; it forces the full hash check below.
    const bool marker = marker_exists(game);
    // With nothing installed, the configured default Minecraft version is used for the assets
    // step.
    std::string minecraft = installed ? installed->manifest.minecraft : config.default_minecraft;
    GameJobOutcome outcome{K::Current, installed ? installed->manifest.version : "custom", 0};

    // A repair with update checks off repairs the installed release; with none installed, nothing of it.
    if (config.release_check && config.mode != GameJobMode::Assets && (installed || !config.repair_only)) {
        report(progress, {"Checking for updates…", 0, 0, ProgressPhase::Checking});
        const bool full = config.mode == GameJobMode::Repair || marker;
        // Allows exactly one refetch after an archive checksum mismatch.
        bool refetch_allowed = true;
        for (;;) {
            auto fetched = fetch_with_retries(config);
            if (!fetched) {
                FetchFailure failure = std::move(fetched).error();
                // A rejected manifest ends the job at once, with no offline fallback.
                if (failure.rejected) {
                    log_line(config, fmt::format("manifest rejected: {}", failure.error));
                    return fail(std::string(kRejectedText));
                }
                const std::string why = failure.error.display();
                log_line(config, fmt::format("CDN unavailable: {}", why));
                if (!installed)
                    return fail("Could not reach the Marvolt update server ({}). Check your connection and try again.",
                                why);
                // Offline, the installed files are hashed fully only in Repair mode; the marker
                // does not force a full check here.
                if (!verify_installed_files(config.mode == GameJobMode::Repair, installed->manifest.files, game,
                                            progress, config.data_folder))
                    return fail("The game files are damaged and the update server is unreachable ({})", why);
                // The assets step below still runs after an offline result.
                outcome = {K::Offline, installed->manifest.version, 0};
                break;
            }
            const SignedRelease& fresh = *fetched;
            // From here on, the assets step uses the server's Minecraft version, even if nothing
            // gets installed.
            minecraft = fresh.manifest.minecraft;
            const ReleaseDecision decision = decide(fresh, installed ? &*installed : nullptr, full, config, progress);
            log_line(config, fmt::format("release {} (build {}): decision {}", fresh.manifest.version,
                                         fresh.manifest.build, decision_debug(decision)));
            // A repair-only job accepts only a Damaged install; any other install would change the
            // release.
            if (config.repair_only && decision.kind == ReleaseDecision::Kind::Install &&
                decision.reason != InstallReason::Damaged) {
                // Another release than the installed one: a repair with updates off keeps what is installed.
                if (installed &&
                    verify_installed_files(true, installed->manifest.files, game, progress, config.data_folder)) {
                    outcome = {K::Current, installed->manifest.version, 0};
                    break;
                }
                return fail(
                    "The game files were not repaired: the update server offers Marvolt {} (build {}) and not the "
                    "installed release, and updates are off for this installation (MARVOLT_NO_UPDATE). Start the "
                    "launcher without MARVOLT_NO_UPDATE and repair again.",
                    fresh.manifest.version, fresh.manifest.build);
            }
            // Both UpToDate and RejectedOlder end as Current with the installed version.
            if (decision.kind != ReleaseDecision::Kind::Install) {
                // With the marker, every file just passed the full check: an installation cut off after
                // placing its files is complete, and what it left behind can go.
                if (marker && decision.kind == ReleaseDecision::Kind::UpToDate && config.mode != GameJobMode::Check)
                    finish_interrupted_install(config, fresh.manifest);
                outcome = {K::Current, installed ? installed->manifest.version : "custom", 0};
                break;
            }
            // Check mode returns before the assets step and includes the offered build.
            if (config.mode == GameJobMode::Check) {
                outcome = {K::UpdateAvailable, fresh.manifest.version, fresh.manifest.build};
                return outcome;
            }
            auto done = install_release(config, fresh, installed ? &installed->manifest : nullptr, progress, clock);
            if (done) {
                const bool repaired = decision.reason == InstallReason::Damaged;
                outcome = {repaired ? K::Repaired : K::Installed, fresh.manifest.version, 0};
                break;
            }
            // On a checksum mismatch, the job pauses and rereads the installed record, which the
            // failed install may have changed. It then fetches the manifest once more. A second
            // mismatch fails the job.
            if (is_checksum_mismatch(done.error()) && refetch_allowed) {
                log_line(config, "archive does not match the manifest, fetching the manifest again");
                http::pause(config.sleep, config.retry_delay);
                installed = release::read_installed_manifest(game, config.release_key);
                refetch_allowed = false;
                continue;
            }
            log_line(config, fmt::format("install failed: {}", done.error()));
            return std::unexpected(std::move(done).error());
        }
    }

    // An assets failure fails the whole job, even after a successful install.
    TRY(assets_step(config, minecraft, progress, clock));
    log_line(config, fmt::format("done: {}", outcome_debug(outcome)));
    return outcome;
}

}  // namespace mv::game
