#pragma once
// A small reader of POSIX ustar streams with the pax and GNU long-name extensions.
// It hands out entries one by one and never allocates more than the bounds below, whatever the
// archive declares.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mv/release/byte_reader.hpp"

namespace mv::release {

inline constexpr std::size_t kTarBlock = 512;
// A pax header carries a handful of short records; a path is at most a few hundred bytes.
inline constexpr std::uint64_t kMaxPaxHeaderSize = 64 * 1024;
inline constexpr std::uint64_t kMaxLongNameSize = 4096;

struct TarEntry {
    char type = '0';
    std::string path;  // byte for byte: ustar prefix "/" name, or the pax / GNU long path
    std::uint64_t size = 0;
    std::uint32_t mode = 0;

    bool is_regular() const { return type == '0' || type == '\0'; }
};

class TarReader {
public:
    explicit TarReader(ByteReader& source) : source_(source) {}

    // The next entry, or none at the end of the stream (the first all-zero block, or the end of the data
    // at a block boundary). Skips what is left of the previous entry's data and padding.
    Result<std::optional<TarEntry>> next();

    // Reads the current entry's data: up to out.size() bytes, never past the entry's end. 0 means the entry
    // is finished, or the stream ended early (then `remaining()` is not 0).
    Result<std::size_t> read(std::span<char> out);
    std::uint64_t remaining() const { return remaining_; }

private:
    Result<bool> read_block(char* block);  // false at a clean end of data
    Status skip(std::uint64_t count);
    Result<std::string> read_extension(std::uint64_t size, std::uint64_t limit, const char* what);

    ByteReader& source_;
    std::uint64_t remaining_ = 0;
    std::uint64_t padding_ = 0;
    bool finished_ = false;
};

}  // namespace mv::release
