#pragma once
// Making one Minecraft version complete: version manifest, version description, client jar, asset
// index and asset objects (up to 12 download threads), with progress; and the AssetsService through
// which the game job reaches all of it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/assets/mojang_download.hpp"
#include "mv/assets/mojang_version.hpp"
#include "mv/platform/environment.hpp"
#include "mv/game/assets_port.hpp"

namespace mv::assets {

enum class AssetPhase { Preparing, Client, Index, Objects, Ready };

struct AssetProgress {
    AssetPhase kind = AssetPhase::Preparing;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool operator==(const AssetProgress&) const = default;
};

using AssetProgressFn = std::function<void(const AssetProgress&)>;

inline constexpr std::chrono::milliseconds kObjectProgressInterval{50};

// Everything one installation needs from outside.
struct MojangContext {
    MojangFolders folders;
    DownloadSettings settings;
};

// The launcher's context: its version and asset folders, the Mojang hosts on its effective bases, and
// the composition's extra trusted authority.
MojangContext mojang_context(const MojangFolders& folders, const ServiceBases& bases, fs::path ca_file);

// Makes the version complete in the scope. `progress` is called on the calling thread only.
std::expected<void, AssetsError> install_version(const MojangContext& ctx, std::string_view version, AssetScope scope,
                                                 const AssetProgressFn& progress);

// Downloads the missing objects with min(count, 12) workers, reporting Objects every 50 ms from the
// calling thread; `record` ends up counting what was downloaded. The first failure of any worker is
// the result.
std::expected<void, AssetsError> download_missing_objects(const DownloadSettings& settings,
                                                          const MojangFolders& folders, std::vector<ObjectRef> missing,
                                                          AssetProgress& record, const AssetProgressFn& progress);

// The game job's view of a progress record: (done, total, text) in the assets phase.
game::ProgressReport describe_asset_phase(const AssetProgress& progress);

// MARVOLT_ASSETS_SCOPE: essential only for exactly "essential".
AssetScope scope_from_env(const platform::EnvReader& env);

// The real AssetsService, made for one game job with the scope that job installs.
class MojangAssetsService final : public game::AssetsService {
public:
    MojangAssetsService(MojangContext context, AssetScope scope) : context_(std::move(context)), scope_(scope) {}
    // Complete in the full scope, whatever MARVOLT_ASSETS_SCOPE says; may rewrite the marker, never
    // uses the network.
    bool assets_ready(std::string_view minecraft_version) override;
    Status install_assets(std::string_view minecraft_version, const game::ProgressSink& progress) override;

private:
    MojangContext context_;
    AssetScope scope_;
};

}  // namespace mv::assets
