// The maker's release server as the world plays it: the signed game release (the demo game and a few data
// files) and the signed newer launcher, signed with the world's own key, which only the demo launcher trusts.

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "builders.hpp"
#include "mv/common/crypto.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

namespace rt = release::testing;

// Publishes signed releases on the update server. The Releases constructor loads a hex Ed25519
// secret key, derives its public key, and, when a launcher executable is configured, packs and
// serves it. publish_game does the same for the demo game executable plus a settings file and data
// files, then records the version. Each release goes through pack(), which tars the files,
// compresses them, writes a manifest naming the archive's size and SHA-256, and signs the manifest
// text. serve() then registers three routes: the manifest, its ".sig" and the archive.
// game_version_ is guarded by mutex_.
std::string read_binary(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("cannot read {}", path.string()));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A release's "created" is when the program it packs was built, not when the world started: a launcher
// compares every field of the manifest with the release it installed, so a stamp that moved with each start
// of the world would make the same release look changed to every new world (an "update" to the installed
// version, a repair that downloads everything again).
std::string created_with(const fs::path& program) {
    std::error_code ec;
    const auto written = fs::last_write_time(program, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot read the time of {}: {}", program.string(), ec.message()));
    // The file clock is converted to system time and floored to whole seconds before formatting,
    // so the stamp ends in "Z" with no fraction.
    const auto utc = std::chrono::file_clock::to_sys(written);
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(utc));
}

// One release ready to serve: the manifest text, the signature over exactly that text, the
// compressed archive and its file name.
struct Packed {
    std::string manifest;
    std::string signature;
    std::string archive;
    std::string archive_name;
};

// The archive is built first because the manifest records its size and SHA-256. Files ending in
// ".exe" get mode 0755 and all others 0644.
Packed pack(const rt::TestSigner& signer, const std::vector<rt::TestFile>& files, const std::string& version,
            std::uint64_t build, std::string archive_name, std::string notes, std::string created) {
    rt::TarWriter tar;
    for (const auto& f : files) tar.file(f.path, f.data, f.path.ends_with(".exe") ? 0755 : 0644);
    Packed p;
    p.archive = rt::zstd_frame(tar.finish(), 1);
    // Starts from the manifest manifest_for derives from the files, then overwrites the release
    // fields.
    release::Manifest m = rt::manifest_for(files);
    m.version = version;
    m.build = build;
    m.minecraft = std::string(kMinecraftVersion);
    m.created = std::move(created);
    m.notes = std::move(notes);
    m.archive = {archive_name, p.archive.size(), rt::sha256_hex(p.archive)};
    p.manifest = rt::manifest_text(m);
    // Signing the serialized text, not the struct, means the signature covers the very bytes
    // served as the manifest.
    p.signature = signer.sign(p.manifest);
    p.archive_name = std::move(archive_name);
    return p;
}

void serve(FakeServer& server, const std::string& manifest_name, Packed packed) {
    // One shared, read-only copy serves all three handlers, so the archive bytes are not held
    // three times.
    auto shared = std::make_shared<const Packed>(std::move(packed));
    server.on("GET", "/" + manifest_name,
              logged("UPDATE", [shared](const RecordedRequest&) { return Reply::bytes(shared->manifest); }));
    server.on("GET", "/" + manifest_name + ".sig",
              logged("UPDATE", [shared](const RecordedRequest&) { return Reply::bytes(shared->signature); }));
    server.on("GET", "/" + shared->archive_name,
              logged("UPDATE", [shared](const RecordedRequest& r) { return fakes::ranged_reply(r, shared->archive); }));
}

rt::TestSigner signer_of(const std::array<std::uint8_t, 64>& secret, const std::array<std::uint8_t, 32>& pub) {
    rt::TestSigner s;
    s.secret_key = secret;
    s.public_key = pub;
    return s;
}

// Each dot-separated number becomes two decimal digits, most significant first: "1.4.2" becomes
// "1.4.2.", pieces 1, 4, 2, giving 1, then 104, then 10402. An empty version yields 0.
std::uint64_t build_number(std::string_view version) {
    std::uint64_t out = 0;
    std::uint64_t piece = 0;
    for (char c : std::string(version) + ".") {
        if (c >= '0' && c <= '9') {
            piece = piece * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            out = out * 100 + piece;
            piece = 0;
        }
    }
    return out;
}

}  // namespace

Releases::Releases(FakeServer& server, const WorldOptions& options) : server_(server), options_(options) {
    // libsodium must be initialised before the hex decoding and key derivation below.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    // The key file holds the secret key as hex text; trailing line breaks are trimmed before
    // decoding.
    std::string hex = read_binary(options.key_file);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    std::size_t length = 0;
    // Rejects the file unless it decodes to exactly the full 64-byte secret key; the public key is
    // derived from it rather than read.
    if (sodium_hex2bin(secret_.data(), secret_.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != secret_.size() || crypto_sign_ed25519_sk_to_pk(public_.data(), secret_.data()) != 0)
        throw std::runtime_error(fmt::format("{} holds no release key", options.key_file.string()));
    // Clears the hex copy once it has been decoded into secret_.
    sodium_memzero(hex.data(), hex.size());

    // The launcher release is published only when an executable path is configured; it packs that
    // single file under release::kLauncherExe.
    if (!options.launcher_exe.empty()) {
        const std::string exe = read_binary(options.launcher_exe);
        const std::uint64_t build = build_number(options.launcher_version);
        serve(server_, "marvolt_launcher_latest.json",
              pack(signer_of(secret_, public_), {{std::string(release::kLauncherExe), exe}}, options.launcher_version,
                   build, fmt::format("MarvoltLauncher-{}.tar.zst", options.launcher_version),
                   "A newer launcher, built from the same sources.", created_with(options.launcher_exe)));
        say(fmt::format("launcher {} (build {}) published", options.launcher_version, build));
    }
}

void Releases::publish_game(const std::string& version, std::uint64_t build) {
    const Json settings = {{"name", fmt::format("Marvolt {} (demo game)", version)},
                           {"exit_code", options_.game_exit_code},
                           {"seconds", options_.game_seconds}};
    std::string pack_data;
    // Lines are "world chunk NNNNN of <version>\n". For version "1.0" each is 25 bytes, so the
    // loop stops at exactly 96000 bytes after 3840 lines.
    for (int i = 0; pack_data.size() < 96'000; ++i) pack_data += fmt::format("world chunk {:05} of {}\n", i, version);
    const std::vector<rt::TestFile> files{
        {std::string(release::kGameExe), read_binary(options_.game_exe)},
        {"demo-game.json", to_pretty_json(settings)},
        {"data/readme.txt", fmt::format("Marvolt {} for the local world.\n", version)},
        {"data/world.pack", pack_data},
    };
    serve(server_, "marvolt_latest.json",
          pack(signer_of(secret_, public_), files, version, build, fmt::format("marvolt-{}.tar.zst", version),
               fmt::format("Marvolt {}: the demo game of the local world.", version), created_with(options_.game_exe)));
    // The version is stored only after its routes are registered, so game_version() never reports
    // a release that cannot yet be fetched.
    std::lock_guard lock(mutex_);
    game_version_ = version;
    say(fmt::format("game {} (build {}) published", version, build));
}

std::string Releases::game_version() const {
    std::lock_guard lock(mutex_);
    return game_version_;
}

}  // namespace mv::world
