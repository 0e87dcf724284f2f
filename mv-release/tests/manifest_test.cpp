/*
 * Exercises the signed release manifest from two sides. parse_manifest takes the fetched text, its
 * raw signature, a release key and the executable the release must contain. validate_manifest
 * checks an already parsed record. Signed bundles a fresh TestSigner so each test signs exactly
 * the text it parses. expected_error folds a result into its error text, or "(accepted)", for
 * one-line comparisons. Several tests pin down which check comes first by feeding input that fails
 * two of them. Many failures are compared as a two-entry error chain: the message and its cause.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "mv/common/json.hpp"
#include "mv/release/manifest.hpp"

namespace mv::release {
namespace {

using testing::TestSigner;

// A wrong acceptance shows up as a readable "(accepted)" mismatch instead of reaching error() on a
// success.
std::string expected_error(const Result<Manifest>& r) { return r ? std::string("(accepted)") : r.error().text(); }

struct Signed {
    TestSigner signer;
    // The signature is always made over exactly the text passed, so a failure points at the text
    // rather than at signing. The expected executable defaults to the game's.
    Result<Manifest> parse(std::string_view text, std::string_view expected = kGameExe) const {
        return parse_manifest(text, signer.sign(text), signer.public_key, expected);
    }
};

TEST(Manifest, SignedManifestParsesWithItsFields) {
    Signed s;
    auto m = testing::sample_manifest();
    // critical and notes get non-default values, so the test shows they are read from the text and
    // not defaulted.
    m.critical = true;
    m.notes = "fixes";
    auto r = s.parse(testing::manifest_text(m));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->version, "1.4.0");
    EXPECT_EQ(r->build, 140u);
    EXPECT_TRUE(r->critical);
    EXPECT_EQ(r->notes, "fixes");
    EXPECT_EQ(r->archive.name, "marvolt-1.4.0.tar.zst");
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].path, "Marvolt.exe");
}

TEST(Manifest, SizeLimitComesBeforeTheSignature) {
    Signed s;
    // Padding with blanks keeps the JSON valid; exactly 4 MiB goes on to the signature check.
    std::string text = testing::manifest_text(testing::sample_manifest());
    std::string at_limit = text + std::string(kManifestLimit - text.size(), ' ');
    ASSERT_EQ(at_limit.size(), kManifestLimit);
    EXPECT_TRUE(s.parse(at_limit));
    std::string over = at_limit + " ";
    // over is signed correctly, so the only thing wrong with it is its size, one byte past the
    // limit.
    auto r = parse_manifest(over, s.signer.sign(over), s.signer.public_key, kGameExe);
    EXPECT_EQ(expected_error(r), "the manifest is too large");
}

TEST(Manifest, SignatureCoversTheExactFetchedBytes) {
    Signed s;
    std::string text = testing::manifest_text(testing::sample_manifest());
    std::string sig = s.signer.sign(text);
    // The same manifest re-serialised (compact) means the same to a JSON reader but is other bytes.
    auto compact = to_compact_json(*parse_json(text));
    for (const std::string& other : {compact, text + "\n", " " + text}) {
        auto r = parse_manifest(other, sig, s.signer.public_key, kGameExe);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "the release signature is invalid");
        EXPECT_EQ(r.error().chain().size(), 2u) << "the verifier's error is the cause";
    }
    // A signature made by another key.
    TestSigner other;
    // A correct signature under a different key gives the same message as altered bytes do.
    EXPECT_EQ(expected_error(parse_manifest(text, other.sign(text), s.signer.public_key, kGameExe)),
              "the release signature is invalid");
}

TEST(Manifest, SignatureMustBeRaw64Bytes) {
    Signed s;
    std::string text = testing::manifest_text(testing::sample_manifest());
    std::string sig = s.signer.sign(text);
    // The five variants are lengths 63 and 65, the hex form, the Base64 form and an empty string.
    // None is 64 bytes long, and each gets the same message.
    for (const std::string& bad : {sig.substr(0, 63), sig + "x", hex_encode(sig), base64_encode(sig), std::string()}) {
        auto r = parse_manifest(text, bad, s.signer.public_key, kGameExe);
        ASSERT_FALSE(r);
        // Streaming bad.size() tells the failing case apart, since the bytes themselves may not
        // print.
        EXPECT_EQ(r.error().display(), "invalid signature (expected 64 bytes)") << bad.size();
    }
}

// S + L encodes the same scalar modulo the group order: a lax verifier accepts it.
std::string with_non_canonical_s(std::string sig) {
    static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    // Adds the table to bytes 32 to 63, the S half of the signature, lowest byte first. Each
    // byte's overflow carries into the next, and a carry out of the last byte is dropped.
    for (int i = 0; i < 32; ++i) {
        unsigned v = static_cast<std::uint8_t>(sig[32 + i]) + kOrder[i] + carry;
        sig[32 + i] = static_cast<char>(v & 0xff);
        carry = v >> 8;
    }
    return sig;
}

TEST(Manifest, StrictFormRefusesNonCanonicalSAndSmallOrderKeys) {
    Signed s;
    std::string text = testing::manifest_text(testing::sample_manifest());
    // The signer's own valid signature, changed only in S, must still be refused.
    auto r = parse_manifest(text, with_non_canonical_s(s.signer.sign(text)), s.signer.public_key, kGameExe);
    EXPECT_EQ(expected_error(r), "the release signature is invalid");

    // The neutral point as the key with R = neutral, S = 0 satisfies [S]B = R + [k]A for every message.
    ReleaseKey identity{};
    // Only the lowest byte is set: the encoded y is 1 and the sign bit is clear.
    identity[0] = 1;
    std::string forged(64, '\0');
    forged[0] = 1;
    r = parse_manifest(text, forged, identity, kGameExe);
    EXPECT_EQ(expected_error(r), "the release signature is invalid") << "a small-order key decodes but must not verify";

    // A point of order 8 as the key.
    ReleaseKey order8{};
    auto h = hex_decode("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
    std::copy(h->begin(), h->end(), order8.begin());
    // The same forged pair is tried against this key as well.
    r = parse_manifest(text, forged, order8, kGameExe);
    EXPECT_EQ(expected_error(r), "the release signature is invalid");
}

TEST(Manifest, KeyThatIsNotACurvePointIsAnInvalidPublicKey) {
    Signed s;
    std::string text = testing::manifest_text(testing::sample_manifest());
    ReleaseKey not_canonical;  // y = 2^255 - 1, above the field prime
    not_canonical.fill(0xff);
    // Clearing the top bit of the last byte clears the sign bit, so only the size of y makes the
    // key invalid.
    not_canonical[31] = 0x7f;
    ReleaseKey no_root{};  // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root
    no_root[0] = 2;
    // Each key is refused as a key, with one cause below the message, before the signature (made
    // by another key) matters.
    for (const auto& key : {not_canonical, no_root}) {
        auto r = parse_manifest(text, s.signer.sign(text), key, kGameExe);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "invalid public key");
        EXPECT_EQ(r.error().chain().size(), 2u);
    }
    // The key is checked before the signature's length.
    EXPECT_EQ(expected_error(parse_manifest(text, "short", no_root, kGameExe)), "invalid public key");
}

TEST(Manifest, BuiltInKeyIsACurvePoint) {
    TestSigner s;
    std::string text = testing::manifest_text(testing::sample_manifest());
    // Signed by a test key, so it cannot verify; but the built-in key itself must decode.
    auto r = parse_manifest(text, s.sign(text), builtin_release_key(), kGameExe);
    EXPECT_EQ(expected_error(r), "the release signature is invalid");
}

TEST(Manifest, JsonFormRules) {
    Signed s;
    // The nested parts are prebuilt, so each case changes only the leading top-level keys.
    const std::string files = R"([{"path":"Marvolt.exe","size":3,"sha256":")" + testing::sha256_hex("exe") + R"("}])";
    const std::string archive = R"({"name":"a.tar.zst","size":10,"sha256":")" + std::string(64, 'b') + R"("})";
    auto doc = [&](std::string_view head, std::string_view tail = "") {
        // Doubled braces are literal in fmt. head goes right after the opening brace, and tail
        // goes after files.
        return fmt::format(R"({{{}"archive":{},"files":{}{}}})", head, archive, files, tail);
    };
    // Five top-level fields, each with its trailing comma. critical and notes are left out so
    // their defaults can be checked at the end.
    const std::string base = R"("format":1,"version":"1.4.0","build":7,"minecraft":"26.3","created":"now",)";
    struct Case {
        std::string name;
        std::string text;
        std::string cause;  // empty: accepted
    } cases[] = {
        {"minimal object", doc(base), ""},
        {"unknown keys skipped", doc(base + R"("channel":{"x":[1,null]},)"), ""},
        {"trailing blanks", doc(base) + " \t\r\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF" + doc(base), "*"},
        {"trailing bytes", doc(base) + " x", "*"},
        {"second build key", doc(base + R"("build":8,)"), "duplicate field `build` at line 1 column 82"},
        {"notes null", doc(base + R"("notes":null,)"), "invalid type: null, expected a string"},
        {"critical null", doc(base + R"("critical":null,)"), "invalid type: null, expected a boolean"},
        {"format 1.0", doc(R"("format":1.0,"version":"1.4.0","build":7,"minecraft":"26.3","created":"now",)"),
         "invalid type: floating point `1.0`, expected u32"},
        {"format string", doc(R"("format":"1","version":"1.4.0","build":7,"minecraft":"26.3","created":"now",)"),
         "invalid type: string \"1\", expected u32"},
        {"format exponent", doc(R"("format":1e0,"version":"1.4.0","build":7,"minecraft":"26.3","created":"now",)"),
         "invalid type: floating point `1.0`, expected u32"},
        {"format over u32",
         doc(R"("format":4294967296,"version":"1.4.0","build":7,"minecraft":"26.3","created":"now",)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"negative build", doc(R"("format":1,"version":"1.4.0","build":-1,"minecraft":"26.3","created":"now",)"),
         "invalid value: integer `-1`, expected u64"},
        {"first missing key in field order", doc(R"("format":1,"build":7,)"), "missing field `version`"},
        {"missing nested key", fmt::format(R"({{{}"archive":{{"name":"a","sha256":"x"}},"files":{}}})", base, files),
         "missing field `size`"},
        {"array form",
         fmt::format(R"([1,"1.4.0",7,"26.3","now",false,"",["a.tar.zst",10,"{}"],[["Marvolt.exe",3,"{}"]]])",
                     std::string(64, 'b'), testing::sha256_hex("exe")),
         ""},
        {"array form too short", R"([1,"1.4.0",7,"26.3","now",false,""])",
         "invalid length 7, expected struct Manifest with 9 elements"},
    };
    // Each case is signed over its own text, so only the JSON decides. The array form is read by
    // position in field order (format, version, build, minecraft, created, critical, notes,
    // archive, files), which is why 7 elements fall short of the 9 needed.
    for (const auto& c : cases) {
        auto r = s.parse(c.text);
        if (c.cause.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().display();
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), "the manifest is not valid JSON") << c.name;
        ASSERT_EQ(r.error().chain().size(), 2u) << c.name;
        // "*" accepts any cause: only the outer message and the chain length are checked.
        if (c.cause != "*") {
            // Causes are compared exactly. For the repeated build key, column 82 is the closing
            // quote of the second "build": the opening brace takes column 1 and base fills columns
            // 2 to 75.
            EXPECT_EQ(r.error().chain()[1], c.cause) << c.name;
        }
    }
    // The minimal object leaves out critical and notes, and they default rather than fail.
    auto r = s.parse(doc(base));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->critical);
    EXPECT_EQ(r->notes, "");
}

TEST(Manifest, ValidateManifestTable) {
    using M = Manifest;
    // Each case starts from the valid sample and makes one change, so the expected error is the
    // one that change causes.
    auto with = [](auto change) {
        M m = testing::sample_manifest();
        change(m);
        return m;
    };
    // Every entry gets a lower-case 64-digit digest, so only path and size vary.
    auto entry = [](std::string path, std::uint64_t size) { return FileEntry{path, size, std::string(64, 'c')}; };
    // The sample already holds one file, so many(n) adds n - 1. For example, many(4096) is
    // Marvolt.exe plus f1 to f4095.
    auto many = [&](std::size_t n) {
        return with([&](M& m) {
            for (std::size_t i = 1; i < n; ++i) m.files.push_back(entry(fmt::format("f{}", i), 1));
        });
    };
    struct Case {
        std::string name;
        M manifest;
        std::string error;  // empty: valid
    } cases[] = {
        {"sample", testing::sample_manifest(), ""},
        {"format 2", with([](M& m) { m.format = 2; }), "unsupported manifest format: 2"},
        {"format reported before an empty list", with([](M& m) {
             // With both format 2 and no files, the format error wins, so format is checked before
             // the file count.
             m.format = 2;
             m.files.clear();
         }),
         "unsupported manifest format: 2"},
        {"pre-release", with([](M& m) { m.version = "1.4.0-beta.2"; }), ""},
        {"build metadata", with([](M& m) { m.version = "1.4.0+build.7"; }), ""},
        {"both", with([](M& m) { m.version = "1.4.0-alpha.1+b7"; }), ""},
        {"leading v", with([](M& m) { m.version = "v1.4.0"; }), "invalid version in the manifest"},
        {"two parts", with([](M& m) { m.version = "1.4"; }), "invalid version in the manifest"},
        {"leading zero", with([](M& m) { m.version = "01.4.0"; }), "invalid version in the manifest"},
        {"trailing blank", with([](M& m) { m.version = "1.4.0 "; }), "invalid version in the manifest"},
        {"empty version", with([](M& m) { m.version = ""; }), "invalid version in the manifest"},
        {"minecraft 32 bytes", with([](M& m) { m.minecraft = std::string(32, '1'); }), ""},
        {"minecraft 33 bytes", with([](M& m) { m.minecraft = std::string(33, '1'); }),
         "invalid Minecraft version in the manifest"},
        {"minecraft empty", with([](M& m) { m.minecraft = ""; }), "invalid Minecraft version in the manifest"},
        {"minecraft blank", with([](M& m) { m.minecraft = "1 2"; }), "invalid Minecraft version in the manifest"},
        {"minecraft slash", with([](M& m) { m.minecraft = "1/2"; }), "invalid Minecraft version in the manifest"},
        {"archive size 0", with([](M& m) { m.archive.size = 0; }), "invalid archive description in the manifest"},
        {"archive size 2 GiB", with([](M& m) { m.archive.size = 2147483648ull; }), ""},
        {"archive size over 2 GiB", with([](M& m) { m.archive.size = 2147483649ull; }),
         "invalid archive description in the manifest"},
        {"archive digest upper case", with([](M& m) { m.archive.sha256 = std::string(64, 'A'); }),
         "invalid archive description in the manifest"},
        {"archive digest 63", with([](M& m) { m.archive.sha256 = std::string(63, 'a'); }),
         "invalid archive description in the manifest"},
        {"archive digest 65", with([](M& m) { m.archive.sha256 = std::string(65, 'a'); }),
         "invalid archive description in the manifest"},
        {"archive name unsafe", with([](M& m) { m.archive.name = "../a.tar.zst"; }),
         "invalid archive description in the manifest"},
        {"no files", with([](M& m) { m.files.clear(); }), "invalid file count in the manifest"},
        {"4096 files", many(4096), ""},
        {"4097 files", many(4097), "invalid file count in the manifest"},
        {"empty file", with([&](M& m) { m.files.push_back(entry("empty", 0)); }), ""},
        {"1 GiB file", with([&](M& m) { m.files.push_back(entry("big", 1073741824ull)); }), ""},
        {"file over 1 GiB", with([&](M& m) { m.files.push_back(entry("big", 1073741825ull)); }),
         "invalid file entry in the manifest: big"},
        {"unsafe file path", with([&](M& m) { m.files.push_back(entry("a/../b", 1)); }),
         "invalid file entry in the manifest: a/../b"},
        {"file digest upper case", with([&](M& m) {
             // Upper-case hex is refused even though it names the same digest.
             m.files.push_back(FileEntry{"x", 1, std::string(64, 'C')});
         }),
         "invalid file entry in the manifest: x"},
        {"paths differing in case", with([&](M& m) {
             m.files.push_back(entry("Data/a.txt", 1));
             // These paths are equal except for case, so they clash; the later entry is the one
             // named in the error.
             m.files.push_back(entry("data/A.TXT", 1));
         }),
         "invalid file entry in the manifest: data/A.TXT"},
        {"exactly 2 GiB in all", with([&](M& m) {
             // 0 + 2^30 + 2^30 is exactly 2 GiB of files, the largest total accepted.
             m.files[0].size = 0;
             m.files.push_back(entry("a", 1ull << 30));
             m.files.push_back(entry("b", 1ull << 30));
         }),
         ""},
        {"one byte more", with([&](M& m) {
             // 1 + 2^30 + 2^30 is one byte over, and it is rejected even though each file is
             // within its own 1 GiB limit.
             m.files[0].size = 1;
             m.files.push_back(entry("a", 1ull << 30));
             m.files.push_back(entry("b", 1ull << 30));
         }),
         "the release is too large"},
        {"expected file in lower case", with([](M& m) { m.files[0].path = "marvolt.exe"; }), ""},
        {"expected file in a sub-folder", with([](M& m) { m.files[0].path = "bin/Marvolt.exe"; }),
         "the release does not contain Marvolt.exe"},
    };
    for (const auto& c : cases) {
        // Only the text is compared, so the cause is ignored here; an empty string stands for
        // success.
        auto r = validate_manifest(c.manifest, kGameExe);
        EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.name;
    }
    // The version parser's description is the cause.
    auto r = validate_manifest(with([](M& m) { m.version = "01.4.0"; }), kGameExe);
    ASSERT_FALSE(r);
    // display joins the message and its cause with ": ".
    EXPECT_EQ(r.error().display(), "invalid version in the manifest: invalid leading zero in major version number");
    // The launcher's self-update asks for its own executable.
    EXPECT_EQ(validate_manifest(testing::sample_manifest(), kLauncherExe).error().text(),
              "the release does not contain MarvoltLauncher.exe");
}

TEST(Manifest, SafeRelativePathTable) {
    // The cases cap the length at 240 bytes. They refuse empty segments, "." and "..", segments
    // ending in a dot or a blank, absolute and drive paths, backslashes and NUL. Spaces,
    // punctuation and non-ASCII letters pass.
    struct Case {
        std::string path;
        bool safe;
    } cases[] = {
        {"a/b.txt", true},
        {".config/x", true},
        {"my file/x y.txt", true},
        {"zażółć/ünï.txt", true},
        {"a,b;c!(d)", true},
        {std::string(240, 'a'), true},
        {std::string(241, 'a'), false},
        {"", false},
        {"/a", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"a/./b", false},
        {"a/../b", false},
        {"..", false},
        {"...", false},
        {"a./b", false},
        {"a /b", false},
        {"b.", false},
        {"c:/x", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    // Quotes around the path make blanks and empty paths visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << "'" << c.path << "'";
}

TEST(Manifest, Sha256FileAndHexEncode) {
    testing::TempDir dir;
    testing::write_all(dir / "empty", "");
    testing::write_all(dir / "abc", "abc");
    // The expected values are the SHA-256 digests of the empty input and of "abc". The empty file
    // shows that a zero-byte read still hashes.
    EXPECT_EQ(*sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*sha256_file(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto missing = sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    // A missing file fails with the message followed by its path, with one cause below it.
    EXPECT_EQ(missing.error().text(), "otwieranie " + (dir / "missing").string());
    EXPECT_EQ(missing.error().chain().size(), 2u);
    // The three-argument constructor keeps the NUL byte. Each byte becomes two lower-case digits,
    // with leading zeros kept.
    EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa0", 3)), "000fa0");
    EXPECT_EQ(hex_encode(""), "");
}

}  // namespace
}  // namespace mv::release
