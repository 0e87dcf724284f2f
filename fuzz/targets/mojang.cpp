// Mojang's version description and asset index, as downloaded or as stored in the home folder.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mv/assets/mojang_version.hpp"
#include "mv/common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mv::assets;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto json = mv::parse_json(text);
    if (!json) return 0;

    if (auto downloads = parse_version_downloads(*json)) {
        // The index id names a file under assets/indexes; the digests are compared as lower-case hex.
        if (!is_safe_identifier(downloads->index_id)) std::abort();
        if (!as_sha1(downloads->client_sha1) || *as_sha1(downloads->client_sha1) != downloads->client_sha1)
            std::abort();
        if (downloads->client_size > kMaxClientSize || downloads->index_size > kMaxIndexSize) std::abort();
    }
    if (auto objects = parse_asset_index(text)) {
        const fs::path assets = "/assets";
        for (AssetScope scope : {AssetScope::Full, AssetScope::Essential}) {
            for (const auto& ref : select_objects(*objects, scope)) {
                // An object's file must stay inside assets/objects whatever the index says.
                const fs::path path = asset_object_path(assets, ref.hash).lexically_normal();
                if (!path.string().starts_with("/assets/objects/") || ref.size > kMaxObjectSize) std::abort();
            }
        }
    }
    return 0;
}
