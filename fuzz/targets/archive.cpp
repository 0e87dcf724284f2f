// Release archives: the tar reader on its own, and the whole check (Zstandard, tar, paths, sizes,
// digests, files written) against the fixture's manifest, once with the input as the compressed file
// and once with the input as the tar stream inside a frame made here.

#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fmt/format.h"
#include "mv/release/archive.hpp"
#include "mv/release/tar_reader.hpp"
#include "release_fixture.hpp"

namespace {

namespace fs = std::filesystem;

void read_tar(std::string_view bytes) {
    mv::release::MemoryReader source(bytes);
    mv::release::TarReader tar(source);
    char buffer[1000];
    for (int entries = 0; entries < 64; ++entries) {
        auto entry = tar.next();
        if (!entry || !*entry) return;
        if ((*entry)->path.size() > mv::release::kMaxLongNameSize + 256) std::abort();
        for (;;) {
            auto n = tar.read(std::span<char>(buffer, 1 + entries * 37 % sizeof buffer));
            if (!n) return;
            if (*n == 0) break;
        }
    }
}

mv::release::UniqueFd memory_file(std::string_view bytes) {
    mv::release::UniqueFd fd(::memfd_create("mv-fuzz-archive", MFD_CLOEXEC));
    if (!fd) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

const fs::path& destination() {
    static const fs::path dir = [] {
        const char* shm = "/dev/shm";
        fs::path base = fs::is_directory(shm) ? fs::path(shm) : fs::temp_directory_path();
        return base / fmt::format("mv-fuzz-archive-{}", ::getpid());
    }();
    return dir;
}

void check_archive(std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(destination(), ec);
    auto verified = mv::release::verify_archive(memory_file(bytes), mv::fuzz::fixture_manifest(), destination(), {});
    if (verified) {
        // Accepted means exactly the manifest's files, each whole, and nothing else.
        std::size_t count = 0;
        for (const auto& item : fs::recursive_directory_iterator(destination()))
            if (item.is_regular_file()) ++count;
        if (count != mv::fuzz::fixture_manifest().files.size()) std::abort();
    }
    fs::remove_all(destination(), ec);
}

// The fuzzer can hardly guess a header's checksum; a copy with every ustar header's sum made right lets
// it reach what lies behind the check.
std::string with_header_checksums(std::string_view bytes) {
    std::string out(bytes);
    constexpr std::size_t kBlock = mv::release::kTarBlock;
    for (std::size_t at = 0; at + kBlock <= out.size(); at += kBlock) {
        char* block = out.data() + at;
        if (std::string_view(block + 257, 5) != "ustar") continue;
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(block[i]);
        std::string digits = fmt::format("{:06o}", sum & 0777777);
        std::memcpy(block + 148, digits.data(), 6);
        block[154] = '\0';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string tar = with_header_checksums(bytes);
    read_tar(bytes);
    if (tar != bytes) read_tar(tar);
    check_archive(bytes);

    // One compression context for the whole run: a fresh one per input would cost more than the check.
    static ZSTD_CCtx* const context = ZSTD_createCCtx();
    std::string frame(ZSTD_compressBound(tar.size()), '\0');
    std::size_t n = ZSTD_compressCCtx(context, frame.data(), frame.size(), tar.data(), tar.size(), 1);
    if (ZSTD_isError(n)) std::abort();
    frame.resize(n);
    check_archive(frame);
    return 0;
}
