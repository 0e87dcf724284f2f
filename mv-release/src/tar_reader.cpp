/*
 * Reads a tar stream from a byte source one entry at a time, using the ustar layout plus the pax
 * and GNU long-name extensions. next() first skips whatever the caller left unread of the previous
 * entry and its padding. It then reads header blocks, folding pax 'x' records and GNU 'L'/'K'
 * records into the header that follows, and returns that entry with remaining_ and padding_ set.
 * read() then hands out at most remaining_ bytes of the entry's data. An all-zero block, or a
 * clean end at a block boundary, sets finished_; after that next() returns no entry.
 */
#include "mv/release/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace mv::release {

namespace {

// ustar header layout
constexpr std::size_t kNameOff = 0, kNameLen = 100;
constexpr std::size_t kModeOff = 100, kModeLen = 8;
constexpr std::size_t kSizeOff = 124, kSizeLen = 12;
constexpr std::size_t kChksumOff = 148, kChksumLen = 8;
constexpr std::size_t kTypeOff = 156;
constexpr std::size_t kMagicOff = 257;
constexpr std::size_t kPrefixOff = 345, kPrefixLen = 155;

// Stops at the first NUL; a field filled to its full length has no terminator and is taken whole.
std::string_view field(const char* block, std::size_t off, std::size_t len) {
    std::string_view f(block + off, len);
    return f.substr(0, f.find('\0'));
}

// Octal digits between optional leading blanks and a NUL/blank terminator; GNU's base-256 form for big
// numbers (first byte 0x80); negative base-256 values are refused.
Result<std::uint64_t> parse_number(const char* block, std::size_t off, std::size_t len) {
    auto b = reinterpret_cast<const unsigned char*>(block + off);
    // In base-256 form the bytes after the marker are big-endian. The top-byte check before each
    // shift refuses any value that needs more than 64 bits, which 11 value bytes can hold.
    if (b[0] & 0x80) {
        if (b[0] != 0x80) return fail("damaged tar header (negative number)");
        std::uint64_t v = 0;
        for (std::size_t i = 1; i < len; ++i) {
            if (v >> 56) return fail("damaged tar header (number too large)");
            v = v << 8 | b[i];
        }
        return v;
    }
    // Leading blanks are skipped; a field with no digits at all, such as one of all NULs, yields
    // 0.
    std::size_t i = 0;
    while (i < len && b[i] == ' ') ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < len && b[i] >= '0' && b[i] <= '7'; ++i, ++digits) {
        if (v >> 61) return fail("damaged tar header (number too large)");
        v = v << 3 | (b[i] - '0');
    }
    // After the digits only blanks and NULs may follow, so "12a" is refused.
    for (; i < len; ++i)
        if (b[i] != ' ' && b[i] != '\0') return fail("damaged tar header (bad number field)");
    return v;
}

bool all_zero(const char* block) {
    return std::all_of(block, block + kTarBlock, [](char c) { return c == 0; });
}

Status check_checksum(const char* block) {
    std::uint64_t stored = TRY(parse_number(block, kChksumOff, kChksumLen));
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) {
        // The checksum field counts as eight blanks, since it cannot hold its own value while the
        // sum is taken.
        bool in_field = i >= kChksumOff && i < kChksumOff + kChksumLen;
        unsigned char c = in_field ? ' ' : static_cast<unsigned char>(block[i]);
        unsigned_sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    // Some old writers summed signed chars.
    if (stored != unsigned_sum && static_cast<std::int64_t>(stored) != signed_sum)
        return fail("damaged tar header (checksum mismatch)");
    return {};
}

struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
};

// At most 19 digits keeps the value below 10^19, so it cannot overflow 64 bits.
Result<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return fail("bad pax record");
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fail("bad pax record");
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Records "<length> <key>=<value>\n", the length counting the whole record.
Status parse_pax(std::string_view data, PaxValues& values) {
    while (!data.empty()) {
        std::size_t space = data.find(' ');
        if (space == std::string_view::npos || space == 0 || space > 19) return fail("bad pax record");
        std::uint64_t length = TRY(parse_decimal(data.substr(0, space)));
        // The record must hold more than its length digits and space, and must fit in what is
        // left. "10 path=x\n" is exactly 10 bytes; "99999999999 path=x\n" declares more than the
        // data holds.
        if (length <= space + 1 || length > data.size()) return fail("bad pax record");
        std::string_view record = data.substr(space + 1, length - space - 1);
        // A miscounted length that does not end on the newline is caught here.
        if (record.back() != '\n') return fail("bad pax record");
        record.remove_suffix(1);
        std::size_t eq = record.find('=');
        if (eq == std::string_view::npos || eq == 0) return fail("bad pax record");
        std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
        // Only path and size are used; any other key is stepped over. A later record for the same
        // key replaces an earlier one.
        if (key == "path") {
            // An empty value takes the keyword back: the header's own name applies.
            if (value.empty()) values.path.reset();
            else values.path = std::string(value);
        } else if (key == "size") {
            if (value.empty()) values.size.reset();
            else values.size = TRY(parse_decimal(value));
        }
        data.remove_prefix(length);
    }
    return {};
}

}  // namespace

Result<bool> TarReader::read_block(char* block) {
    std::size_t got = 0;
    while (got < kTarBlock) {
        std::size_t n = TRY(source_.read(std::span<char>(block + got, kTarBlock - got)));
        if (n == 0) {
            // A clean end between blocks reports no block; a partial block is an error.
            if (got == 0) return false;
            return fail("the tar stream ends inside a header block");
        }
        got += n;
    }
    return true;
}

Status TarReader::skip(std::uint64_t count) {
    std::array<char, 16 * 1024> scratch;
    while (count > 0) {
        // Uses a fixed 16 KiB scratch buffer, so any count up to 2^64-1 is skipped without
        // allocating.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
        std::size_t n = TRY(source_.read(std::span<char>(scratch.data(), want)));
        if (n == 0) return fail("the tar stream ends inside an entry");
        count -= n;
    }
    return {};
}

Result<std::string> TarReader::read_extension(std::uint64_t size, std::uint64_t limit, const char* what) {
    // Checked before any allocation: the declared size comes from the archive.
    if (size > limit) return fail("{} of {} bytes is larger than the limit of {} bytes", what, size, limit);
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        std::size_t n = TRY(source_.read(std::span<char>(data.data() + got, data.size() - got)));
        if (n == 0) return fail("the tar stream ends inside a {}", what);
        got += n;
    }
    // Extension data is padded to a whole block like entry data: 30 bytes in a 512-byte block
    // leave 482 to skip.
    TRY(skip((kTarBlock - size % kTarBlock) % kTarBlock));
    return data;
}

Result<std::optional<TarEntry>> TarReader::next() {
    if (finished_) return std::nullopt;
    // Two steps: an entry of 2^64-1 bytes plus its one byte of padding would wrap around to nothing.
    TRY(skip(remaining_));
    remaining_ = 0;
    TRY(skip(padding_));
    padding_ = 0;

    PaxValues pax;
    std::optional<std::string> long_name;
    bool extension_pending = false;
    std::array<char, kTarBlock> block;
    for (;;) {
        bool got = TRY(read_block(block.data()));
        // A missing block and an all-zero block both end the stream, so the second end block of a
        // normal archive is never read.
        if (!got || all_zero(block.data())) {
            finished_ = true;
            if (extension_pending) return fail("a tar extension header is not followed by an entry");
            return std::nullopt;
        }
        TRY(check_checksum(block.data()));
        std::uint64_t size = TRY(parse_number(block.data(), kSizeOff, kSizeLen));
        char type = block[kTypeOff];
        // The pax values and the long name are local to this call, so they apply only to the next
        // ordinary header it reads.
        if (type == 'x') {
            auto data = TRY(read_extension(size, kMaxPaxHeaderSize, "pax header"));
            TRY(parse_pax(data, pax));
            extension_pending = true;
            continue;
        }
        if (type == 'L' || type == 'K') {
            auto data = TRY(read_extension(size, kMaxLongNameSize, type == 'L' ? "long name" : "long link name"));
            // The data of a 'K' long link name is read only to get past it and is not kept.
            if (type == 'L') long_name = data.substr(0, data.find('\0'));
            extension_pending = true;
            continue;
        }

        TarEntry entry;
        entry.type = type;
        // Only the permission bits are kept, including setuid, setgid and sticky.
        entry.mode = static_cast<std::uint32_t>(TRY(parse_number(block.data(), kModeOff, kModeLen)) & 07777);
        // Name precedence: the pax path, then the GNU long name, then the header's own name joined
        // to its prefix.
        if (pax.path) {
            entry.path = std::move(*pax.path);
        } else if (long_name) {
            entry.path = std::move(*long_name);
        } else {
            std::string_view name = field(block.data(), kNameOff, kNameLen);
            // The prefix field is used only under the POSIX magic "ustar" followed by NUL; any
            // other magic uses the name alone.
            bool posix = std::memcmp(block.data() + kMagicOff, "ustar\0", 6) == 0;
            std::string_view prefix = posix ? field(block.data(), kPrefixOff, kPrefixLen) : std::string_view{};
            entry.path = prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
        }
        entry.size = pax.size.value_or(size);
        remaining_ = entry.size;
        // A 512-byte block gives size 1 padding of 511 bytes and size 512 no padding.
        padding_ = (kTarBlock - entry.size % kTarBlock) % kTarBlock;
        return entry;
    }
}

Result<std::size_t> TarReader::read(std::span<char> out) {
    // Never reads past the current entry; once remaining_ reaches 0 it returns 0 until next()
    // moves on.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    if (want == 0) return 0;
    std::size_t n = TRY(source_.read(out.first(want)));
    remaining_ -= n;
    return n;
}

}  // namespace mv::release
