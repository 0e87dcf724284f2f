// The launcher's download of asset objects as a process of its own, so that it can be timed like curl:
// the objects listed in a file ("<sha1> <size>" a line) fetched by download_missing_objects into
// <home>/assets/objects from the resources host the environment names (MARVOLT_RESOURCES_BASE), as
// install_version does once it knows what is missing.
// Usage: mv-bench-assets-fetch <object list> <home folder>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mv/assets/mojang_assets.hpp"
#include "mv/platform/environment.hpp"

using namespace mv;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mv-bench-assets-fetch <object list> <home folder>\n");
        return 2;
    }
    std::vector<assets::ObjectRef> refs;
    std::ifstream list(argv[1]);
    for (assets::ObjectRef o; list >> o.hash >> o.size;) refs.push_back(std::move(o));
    const std::filesystem::path home = argv[2];
    const assets::DownloadSettings settings =
        assets::download_settings(ServiceBases::from_lookup(platform::process_env()), {});
    const assets::MojangFolders folders{home / "versions", home / "assets"};
    assets::AssetProgress record;
    auto r = assets::download_missing_objects(settings, folders, std::move(refs), record, {});
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().text().c_str());
        return 1;
    }
    return 0;
}
