/*
 * Turns asset download progress into user-facing progress reports and connects the assets service
 * to the version helpers. assets_ready first sweeps partial files left by ended processes, then
 * checks completeness at full scope. install_assets runs install_version with the scope the
 * service holds, and passes each progress record, translated, to the sink when one is given.
 */
#include <fmt/format.h>

#include "mv/assets/mojang_assets.hpp"

namespace mv::assets {

game::ProgressReport describe_asset_phase(const AssetProgress& p) {
    game::ProgressReport r;
    r.phase = game::ProgressPhase::Assets;
    // Divisor for the client byte counts; for example, 15,728,640 bytes prints as 15.0.
    constexpr double kMiB = 1'048'576.0;
    switch (p.kind) {
        case AssetPhase::Preparing: r.text = "Preparing the game assets…"; break;
        case AssetPhase::Client:
            r.done = p.bytes_done;
            r.total = p.bytes_total;
            r.text = fmt::format("Downloading the game client ({:.1f} / {:.1f} MB)",
                                 static_cast<double>(p.bytes_done) / kMiB, static_cast<double>(p.bytes_total) / kMiB);
            break;
        case AssetPhase::Index: r.text = "Downloading the asset index…"; break;
        case AssetPhase::Objects:
            r.done = p.bytes_done;
            r.total = p.bytes_total;
            r.text = fmt::format("Downloading game assets ({} / {})", p.done, p.total);
            break;
        case AssetPhase::Ready: r.text = "Game assets ready"; break;
    }
    return r;
}

AssetScope scope_from_env(const platform::EnvReader& env) {
    const auto value = env ? env("MARVOLT_ASSETS_SCOPE") : std::nullopt;
    // Only the exact value "essential" narrows the scope. An absent reader, an unset variable or
    // any other text gives Full.
    return value && *value == "essential" ? AssetScope::Essential : AssetScope::Full;
}

bool MojangAssetsService::assets_ready(std::string_view minecraft_version) {
    // A job that finds the version complete downloads nothing, so it clears what a killed one left here.
    sweep_interrupted_writes(context_.folders);
    return ensure_assets(context_.folders, minecraft_version, AssetScope::Full);
}

Status MojangAssetsService::install_assets(std::string_view minecraft_version, const game::ProgressSink& progress) {
    auto installed = install_version(context_, minecraft_version, scope_, [&](const AssetProgress& p) {
        if (progress) progress(describe_asset_phase(p));
    });
    if (!installed) return std::unexpected(installed.error().to_error());
    return {};
}

}  // namespace mv::assets
