// Verifies and unpacks a generated 200 MB release with the launcher's code as a process
// (mv-bench-release-verify), then does the same work with the usual tools (zstd -dc | tar -x, then
// sha256sum of every file), and prints the time ratio.
// Usage: mv-bench-release [work folder] [megabytes]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.hpp"
#include "builders.hpp"

namespace fs = std::filesystem;
using namespace mv::release;

namespace {

// Data that compresses about as well as a game client: stretches of noise between repeated text.
std::string make_content(std::size_t size, std::uint64_t seed) {
    std::string out;
    out.reserve(size);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    static const std::string kText =
        "public final class Marvolt { void tick(World world, Entity entity, float partialTicks); } ";
    while (out.size() < size) {
        if (next() % 3 == 0) {
            std::size_t n = 64 + next() % 2048;
            for (std::size_t i = 0; i < n && out.size() < size; i += 8) {
                std::uint64_t v = next();
                out.append(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, size - out.size()));
            }
        } else {
            std::size_t n = 64 + next() % 4096;
            for (std::size_t i = 0; i < n && out.size() < size; ++i) out.push_back(kText[(i + seed) % kText.size()]);
        }
    }
    out.resize(size);
    return out;
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mv-bench-release";
    std::size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 200;
    fs::remove_all(work);
    fs::create_directories(work);

    // Many files of varied size: a few large archives of classes, many small resources.
    std::vector<testing::TestFile> files;
    std::size_t total = 0, target = megabytes << 20;
    for (std::uint64_t i = 0; total < target; ++i) {
        std::size_t size = i % 50 == 0 ? (8u << 20) : (i % 7 == 0 ? 700'000 : 40'000 + (i * 7919) % 200'000);
        size = std::min(size, target - total);
        std::string path = i == 0 ? "Marvolt.exe" : fmt::format("data/{:02}/file-{:05}.bin", i % 40, i);
        files.push_back({path, make_content(size, i)});
        total += size;
    }
    std::string compressed;
    {
        testing::TarWriter tar;
        for (const auto& f : files) tar.file(f.path, f.data, f.path == "Marvolt.exe" ? 0755 : 0644);
        compressed = testing::zstd_frame(tar.finish(), 3);
    }
    const fs::path manifest_path = work / "manifest.json";
    testing::write_all(manifest_path, testing::manifest_text(testing::manifest_for(files)));
    fs::path archive = work / "release.tar.zst";
    testing::write_all(archive, compressed);
    {
        std::ofstream list(work / "files.list", std::ios::binary);
        for (const auto& f : files) list << f.path << '\0';
    }
    std::printf("release: %zu files, %.1f MB unpacked, %.1f MB compressed\n", files.size(), total / 1048576.0,
                compressed.size() / 1048576.0);
    files.clear();
    std::string().swap(compressed);

    // Both sides are whole processes on the same cores: the launcher's code in mv-bench-release-verify,
    // the tools as the shell pipeline a player would type.
    const fs::path verifier = mv::bench::own_folder() / "mv-bench-release-verify";
    constexpr int kRounds = 3;
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        fs::path dest = work / "ours";
        fs::remove_all(dest);
        const auto mine =
            mv::bench::run_process({verifier.string(), archive.string(), manifest_path.string(), dest.string()});
        if (!mine.ok()) {
            std::fprintf(stderr, "mv-bench-release-verify failed (status %d)\n", mine.status);
            return 1;
        }
        ours = std::min(ours, mine.wall);

        fs::path theirs_dest = work / "theirs";
        fs::remove_all(theirs_dest);
        fs::create_directories(theirs_dest);
        std::string command =
            fmt::format("zstd -q -dc {} | tar -x -C {} && cd {} && xargs -0 sha256sum -- < {} > /dev/null",
                        quote(archive), quote(theirs_dest), quote(theirs_dest), quote(work / "files.list"));
        const auto tools = mv::bench::run_process({"sh", "-c", command});
        if (!tools.ok()) {
            std::fprintf(stderr, "the tool pipeline failed (status %d)\n", tools.status);
            return 1;
        }
        theirs = std::min(theirs, tools.wall);
        std::printf("round %d: ours %.3f s, zstd|tar + sha256sum %.3f s\n", round + 1, mine.wall, tools.wall);
    }
    std::printf("best of %d: ours %.3f s, tools %.3f s, ratio %.2f\n", kRounds, ours, theirs, ours / theirs);
    mv::bench::report("release verify + unpack", "× zstd -dc | tar -x + sha256sum", ours / theirs, 0.3,
                      fmt::format("{:.2f} s vs {:.2f} s", ours, theirs),
                      fmt::format("whole processes: mv-bench-release-verify against the tools as one shell pipeline, "
                                  "alternating, best of {}; {}",
                                  kRounds, mv::bench::cores_note()));
    fs::remove_all(work);
    return 0;
}
