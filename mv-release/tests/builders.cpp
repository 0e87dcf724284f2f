/*
 * Builds the inputs the release tests feed to the unpacker, the manifest parser and the installed
 * record: tar streams, Zstandard frames, Ed25519-signed manifest text and scratch folders. Each
 * TarWriter entry method calls header to write one 512-byte ustar block, then data to write the
 * payload padded to whole blocks. Both append to out_, and each method returns the writer so calls
 * chain. finish copies that stream. sample_manifest gives a baseline, manifest_for swaps in real
 * file entries, manifest_text serialises it, and TestSigner signs exactly those bytes;
 * record_installed runs that chain over files on disk.
 */
#include "builders.hpp"

#include "mv/release/installed.hpp"

#include <sodium.h>
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/release/installed.hpp"

namespace mv::release::testing {

namespace {

// Octal when it fits, GNU base-256 otherwise (how tar writes sizes of 8 GiB and more).
void put_octal(char* field, std::size_t len, std::uint64_t value) {
    // The shift by 3*(len-1) bits tests whether the value needs more octal digits than the field
    // leaves before its NUL. The len-1 < 22 guard keeps that shift below 64, so wider fields
    // always take octal. For the 12-byte size field the limit is 2^33, and 2^33 itself already
    // goes base-256.
    if (len - 1 < 22 && value >> (3 * (len - 1)) != 0) {
        std::memset(field, 0, len);
        field[0] = static_cast<char>(0x80);
        // Bytes fill big-endian from the last position backwards until the value runs out, behind
        // the 0x80 marker. For example, 2^33 in a 12-byte field leaves 0x02 at index 7 and zeros
        // after it.
        for (std::size_t i = len - 1; i > 0 && value; --i, value >>= 8) field[i] = static_cast<char>(value & 0xff);
        return;
    }
    std::string digits = fmt::format("{:0{}o}", value, len - 1);
    std::memcpy(field, digits.data(), len - 1);
    field[len - 1] = '\0';
}

}  // namespace

void TarWriter::header(char type, std::string_view name, std::uint64_t size, std::uint32_t mode,
                       std::string_view link) {
    char h[512] = {};
    std::string_view prefix;
    // A longer name splits at the last '/' within its first 156 bytes. The part before the slash
    // goes to the prefix field, and the part after it must fit 100 bytes. A 120-byte name with its
    // slash at 50 leaves a 50-byte prefix and a 69-byte name.
    if (name.size() > 100) {
        auto slash = name.rfind('/', 155);
        if (slash == std::string_view::npos || name.size() - slash - 1 > 100)
            throw std::invalid_argument("name does not fit a ustar header");
        prefix = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    // memcpy is never handed the null pointer of an empty view.
    auto put = [&](std::size_t off, std::string_view text) { text.copy(h + off, text.size()); };
    put(0, name);
    put_octal(h + 100, 8, mode);
    put_octal(h + 108, 8, 1000);
    put_octal(h + 116, 8, 1000);
    put_octal(h + 124, 12, size);
    put_octal(h + 136, 12, 1700000000);
    // The checksum is summed with its own field as eight blanks, as ustar requires, and then
    // overwritten below.
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    put(157, link.substr(0, 100));
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    put(345, prefix);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::string chk = fmt::format("{:06o}", sum);
    // Six octal digits, a NUL and a blank fill the eight-byte checksum field.
    std::memcpy(h + 148, chk.data(), 6);
    h[154] = '\0';
    h[155] = ' ';
    out_.append(h, sizeof h);
}

void TarWriter::data(std::string_view bytes) {
    out_.append(bytes);
    // Pads to the next 512-byte boundary: 700 bytes get 324 zeros, while 512 and 0 bytes get none.
    out_.append((512 - bytes.size() % 512) % 512, '\0');
}

TarWriter& TarWriter::file(std::string_view name, std::string_view bytes, std::uint32_t mode) {
    header('0', name, bytes.size(), mode);
    data(bytes);
    return *this;
}

TarWriter& TarWriter::pax_file(std::string_view name, std::string_view bytes) {
    pax_header(pax_record("path", name));
    // The ustar name stays a fixed dummy, so only the pax record carries the requested path.
    header('0', "PaxHeaders/placeholder", bytes.size(), 0644);
    data(bytes);
    return *this;
}

TarWriter& TarWriter::gnu_long_file(std::string_view name, std::string_view bytes) {
    std::string long_name(name);
    long_name.push_back('\0');
    header('L', "././@LongLink", long_name.size(), 0644);
    data(long_name);
    // This header keeps only the first 99 bytes, so a reader that ignores the 'L' record sees a
    // truncated name.
    header('0', name.substr(0, 99), bytes.size(), 0644);
    data(bytes);
    return *this;
}

TarWriter& TarWriter::directory(std::string_view name) {
    header('5', name, 0, 0755);
    return *this;
}

TarWriter& TarWriter::symlink(std::string_view name, std::string_view target) {
    header('2', name, 0, 0777, target);
    return *this;
}

TarWriter& TarWriter::hardlink(std::string_view name, std::string_view target) {
    header('1', name, 0, 0644, target);
    return *this;
}

TarWriter& TarWriter::entry(char type, std::string_view name, std::uint64_t size, std::string_view bytes,
                            std::uint32_t mode) {
    header(type, name, size, mode);
    // A full payload is padded to whole blocks. A shorter one is appended raw with no padding, so
    // the stream ends before the declared size.
    if (bytes.size() >= size) data(bytes);
    else out_.append(bytes);
    return *this;
}

TarWriter& TarWriter::pax_header(std::string_view records) {
    header('x', "PaxHeaders/entry", records.size(), 0644);
    data(records);
    return *this;
}

std::string TarWriter::finish(bool end_blocks) const {
    // Works on a copy, so bytes() stays unterminated and more entries can still be added after
    // finish.
    std::string out = out_;
    if (end_blocks) out.append(1024, '\0');
    return out;
}

std::string pax_record(std::string_view key, std::string_view value) {
    std::size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
    // The decimal length counts its own digits, so the loop raises the guess until it agrees. For
    // key "path" and value "a" the body is 8 bytes; 9 has one digit and 1 + 8 = 9, giving "9
    // path=a\n". A 9-byte body needs 11, because 10 would make 2 + 9 = 11.
    std::size_t len = body + 1;
    while (std::to_string(len).size() + body != len) ++len;
    return fmt::format("{} {}={}\n", len, key, value);
}

std::string zstd_frame(std::string_view data, int level) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::string zstd_two_frames(std::string_view data) {
    auto half = data.size() / 2;
    return zstd_frame(data.substr(0, half)) + zstd_frame(data.substr(half));
}

TestSigner::TestSigner() {
    // libsodium must be initialised before it generates keys. Each signer gets a fresh random key
    // pair.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    crypto_sign_keypair(public_key.data(), secret_key.data());
}

std::string TestSigner::sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
    return sig;
}

std::string sha256_hex(std::string_view data) { return hex_encode(mv::sha256(data)); }

void record_installed(const std::filesystem::path& game, const TestSigner& signer,
                      const std::vector<std::string>& paths) {
    std::vector<TestFile> files;
    // Each file is read up to a 1 << 40 byte cap. A file that cannot be read is recorded as empty,
    // with size 0 and the digest of no bytes.
    for (const auto& path : paths) files.push_back({path, read_file(game / path, 1ull << 40).value_or("")});
    const std::string record = manifest_text(manifest_for(files));
    if (!write_installed_manifest(game, record, signer.sign(record)))
        throw std::runtime_error("the installed record could not be written");
}

Manifest manifest_for(const std::vector<TestFile>& files) {
    Manifest m = sample_manifest();
    m.files.clear();
    for (const auto& f : files) m.files.push_back({f.path, f.data.size(), sha256_hex(f.data)});
    return m;
}

Manifest sample_manifest() {
    Manifest m;
    m.format = 1;
    m.version = "1.4.0";
    m.build = 140;
    m.minecraft = "26.3";
    m.created = "2025-01-01T00:00:00Z";
    m.archive = {"marvolt-1.4.0.tar.zst", 1234, std::string(64, 'a')};
    m.files = {{"Marvolt.exe", 3, sha256_hex("exe")}};
    return m;
}

std::string manifest_text(const Manifest& m) {
    Json files = Json::array();
    for (const auto& f : m.files) files.push_back(Json{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    Json doc = {{"format", m.format},
                {"version", m.version},
                {"build", m.build},
                {"minecraft", m.minecraft},
                {"created", m.created},
                {"critical", m.critical},
                {"notes", m.notes},
                {"archive", Json{{"name", m.archive.name}, {"size", m.archive.size}, {"sha256", m.archive.sha256}}},
                {"files", files}};
    return to_pretty_json(doc);
}

TempDir::TempDir() {
    // One generator, seeded once per process, names every TempDir folder, so two folders in one
    // test almost surely differ.
    static std::mt19937_64 rng{std::random_device{}()};
    path_ = std::filesystem::temp_directory_path() / fmt::format("mv-release-test-{:016x}", rng());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace mv::release::testing
