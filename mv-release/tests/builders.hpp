#pragma once
// Builders for the release tests (and the unpack benchmark): tar streams, Zstandard frames, signed manifests.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mv/release/manifest.hpp"

namespace mv::release::testing {

// Writes tar streams block by block, including the malformed ones a hostile server could send.
class TarWriter {
public:
    // A regular file; a name over 100 bytes goes into the ustar prefix when it splits at a "/".
    TarWriter& file(std::string_view name, std::string_view data, std::uint32_t mode = 0644);
    // A regular file whose path travels in a pax extended header ('x').
    TarWriter& pax_file(std::string_view name, std::string_view data);
    // A regular file whose path travels in a GNU long-name record ('L').
    TarWriter& gnu_long_file(std::string_view name, std::string_view data);
    TarWriter& directory(std::string_view name);
    TarWriter& symlink(std::string_view name, std::string_view target);
    TarWriter& hardlink(std::string_view name, std::string_view target);
    // A header of any type declaring `size` bytes, followed by `data` (which may be shorter: a cut archive).
    TarWriter& entry(char type, std::string_view name, std::uint64_t size, std::string_view data,
                     std::uint32_t mode = 0644);
    // A pax header carrying the given records text verbatim.
    TarWriter& pax_header(std::string_view records);

    // The stream with (or without) its two closing zero blocks.
    std::string finish(bool end_blocks = true) const;
    const std::string& bytes() const { return out_; }

private:
    void header(char type, std::string_view name, std::uint64_t size, std::uint32_t mode, std::string_view link = {});
    void data(std::string_view bytes);
    std::string out_;
};

// One pax record: "<len> key=value\n".
std::string pax_record(std::string_view key, std::string_view value);

std::string zstd_frame(std::string_view data, int level = 3);
// The same bytes as two frames one after the other.
std::string zstd_two_frames(std::string_view data);

struct TestSigner {
    TestSigner();
    std::string sign(std::string_view message) const;  // raw 64 bytes
    ReleaseKey public_key{};
    std::array<std::uint8_t, 64> secret_key{};
};

struct TestFile {
    std::string path;
    std::string data;
};

// The manifest record of a release holding these files, as the archive check sees it.
Manifest manifest_for(const std::vector<TestFile>& files);
// The JSON text of a manifest (pretty, keys in field order).
std::string manifest_text(const Manifest& m);
// A valid manifest record with one file, `Marvolt.exe`.
Manifest sample_manifest();

std::string sha256_hex(std::string_view data);

// The signed installed record in `game` of the files at these paths below it as they are now (the program,
// Marvolt.exe, where none are named), as an installation leaves it: a program there runs only so recorded.
void record_installed(const std::filesystem::path& game, const TestSigner& signer,
                      const std::vector<std::string>& paths = {"Marvolt.exe"});

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, std::string_view data);

}  // namespace mv::release::testing
