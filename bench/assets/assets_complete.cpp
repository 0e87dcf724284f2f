// The completeness check the launcher makes before it starts the game, as a process of its own, so that
// it can be timed like a size walk: exits 0 when the stored data of <version> under <home> is complete
// (full scope), 1 when it is not.
// Usage: mv-bench-assets-complete <home folder> <version>

#include <cstdio>
#include <filesystem>

#include "mv/assets/mojang_version.hpp"

using namespace mv;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mv-bench-assets-complete <home folder> <version>\n");
        return 2;
    }
    const std::filesystem::path home = argv[1];
    const assets::MojangFolders folders{home / "versions", home / "assets"};
    return assets::assets_complete(folders, argv[2], assets::AssetScope::Full) ? 0 : 1;
}
