// The launcher's verification and unpacking of a game release, as a process of its own, so that it can be
// timed like the tools' pipeline: checks <archive> against the manifest in <manifest.json> while it unpacks
// it into <destination>; exits 0 when every file matched.
// Usage: mv-bench-release-verify <archive> <manifest.json> <destination>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>

#include "mv/common/files.hpp"
#include "mv/release/archive.hpp"
#include "mv/release/manifest.hpp"

using namespace mv;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mv-bench-release-verify <archive> <manifest.json> <destination>\n");
        return 2;
    }
    auto text = read_file(argv[2], 64u << 20);
    if (!text) return 2;
    auto manifest = release::read_manifest_json(*text);
    if (!manifest) {
        std::fprintf(stderr, "%s\n", manifest.error().display().c_str());
        return 2;
    }
    auto verified =
        release::verify_archive(release::UniqueFd(::open(argv[1], O_RDONLY | O_CLOEXEC)), *manifest, argv[3], {});
    if (!verified) {
        std::fprintf(stderr, "%s\n", verified.error().display().c_str());
        return 1;
    }
    return 0;
}
