// Writes the starting corpus of every fuzz target: `mv-fuzz-seeds <folder>` makes <folder>/<target>/
// with a handful of valid and nearly valid inputs each. The files are made here rather than kept in
// the repository so that they follow the formats as the code changes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "builders.hpp"
#include "mv/discord/ipc.hpp"
#include "mv/fakes/png.hpp"
#include "mv/protocol/buf.hpp"
#include "mv/protocol/conn.hpp"
#include "release_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using mv::release::testing::TarWriter;

// Lays out the corpus on disk: every seed becomes the file <root>/<target>/<name>, so each
// target's seeds sit in their own folder.
class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    // Creates the target's folder on each call, so the seed functions need no setup order. A name
    // added twice is truncated and rewritten, not appended.
    void add(std::string_view target, std::string_view name, std::string_view bytes) {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The stream check covers both a failed open and a short write. The exception reaches
        // main, which prints it and exits with 1.
        if (!out) throw std::runtime_error(fmt::format("cannot write {}", (dir / name).string()));
    }

private:
    fs::path root_;
};

// ---- JSON documents ----

void json_seeds(Corpus& c) {
    c.add("json", "object", R"({"a":1,"b":[true,false,null],"c":{"d":"e\u00e9\ud83d\ude00","f":-0.5e-3}})");
    // Sits at the edges of the 64-bit integer range and the double range, with a negative zero and
    // an integer too long for exact double precision.
    c.add("json", "numbers", "[0,-0,1.5,18446744073709551615,-9223372036854775808,1e308,2.5E-10,123456789012345678]");
    // The last string holds a lone high surrogate followed by a plain character.
    c.add("json", "escapes", R"(["\"\\\/\b\f\n\r\t","\u0000","\ud800x"])");
    // Forty opening brackets, then forty closing ones: an array nested forty deep.
    c.add("json", "nested", std::string(40, '[') + std::string(40, ']'));
    // The same key appears twice.
    c.add("json", "duplicate", R"({"k":1,"k":2})");
    c.add("json", "pretty", "{\n  \"accounts\": [\n    {\n      \"name\": \"Steve\"\n    }\n  ],\n  \"x\": {}\n}");
    c.add("json", "scalar", " \"text\" \r\n\t");
}

// ---- releases ----

void manifest_seeds(Corpus& c) {
    using namespace mv::release::testing;
    c.add("manifest", "sample", manifest_text(sample_manifest()));
    c.add("manifest", "fixture", manifest_text(mv::fuzz::fixture_manifest()));
    auto launcher = manifest_for({{"MarvoltLauncher.exe", "launcher"}});
    c.add("manifest", "launcher", manifest_text(launcher));
    // Sixty-four characters, the length of a hex SHA-256 digest. The one value fills all three {0}
    // slots in the array-form document below.
    const std::string digest(64, 'b');
    c.add("manifest", "array-form",
          fmt::format(R"([1,"2.0.0-rc.1+build.5",7,"1.21.4","2025-02-02T00:00:00Z",true,"notes",)"
                      R"(["a.tar.zst",10,"{0}"],[["Marvolt.exe",1,"{0}"],["lib/x.dll",2,"{0}"]]])",
                      digest));
}

// Style 0 lets each name take the simplest form it fits. Style 1 writes every path over 100 bytes
// as pax, and style 2 writes those paths as GNU long names. For the fixture, the 139-byte path
// ending in core.so has a short last part: style 0 writes it plainly, style 1 as pax, style 2 as a
// GNU long name. The 161-byte assets path has a 154-byte last part, so style 0 also sends it
// through pax.
std::string fixture_tar(int style) {
    TarWriter w;
    for (const auto& f : mv::fuzz::fixture_files()) {
        // A name whose last part is longer than 100 bytes has no ustar form; pax carries it then.
        const bool ustar_fits = fs::path(f.path).filename().string().size() <= 100;
        // The style != 2 test keeps style 2 out of this branch even when the last part is too
        // long, so style 2 always takes the GNU branch for paths over 100 bytes.
        if ((style == 1 || !ustar_fits) && f.path.size() > 100 && style != 2) w.pax_file(f.path, f.data);
        else if (style == 2 && f.path.size() > 100) w.gnu_long_file(f.path, f.data);
        else w.file(f.path, f.data, f.path == "Marvolt.exe" ? 0755 : 0644);
    }
    // Only Marvolt.exe, and only when written by this plain branch, gets mode 0755.
    return w.finish();
}

void archive_seeds(Corpus& c) {
    using namespace mv::release::testing;
    // Makes six seeds, tar-0..2 and zst-0..2: one raw tar and one Zstandard frame for each name
    // style.
    for (int style = 0; style < 3; ++style) {
        const std::string tar = fixture_tar(style);
        c.add("archive", fmt::format("tar-{}", style), tar);
        c.add("archive", fmt::format("zst-{}", style), zstd_frame(tar, 1));
    }
    const std::string tar = fixture_tar(0);
    c.add("archive", "two-frames", zstd_two_frames(tar));
    const std::string frame = zstd_frame(tar, 3);
    // Cutting the last 7 bytes leaves a frame that stops early.
    c.add("archive", "cut-frame", frame.substr(0, frame.size() - 7));
    TarWriter odd;
    // Directory, symbolic link and hard link entries, both links naming Marvolt.exe. Then comes a
    // pax header whose path and size records apply to the entry after it. Its size of 3 matches
    // the three bytes of the file that follows.
    odd.directory("data/")
        .symlink("link", "Marvolt.exe")
        .hardlink("hard", "Marvolt.exe")
        .pax_header(pax_record("path", "x") + pax_record("size", "3"))
        .file("Marvolt.exe", "abc");
    c.add("archive", "odd-entries", odd.finish());
    // finish(false) writes the seed named no-end-blocks, holding a single two-byte file.
    c.add("archive", "no-end-blocks", TarWriter().file("Marvolt.exe", "MZ").finish(false));
}

// ---- the protocol ----

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Builds a body from one zero byte followed by the JSON, written by write_string.
std::vector<std::uint8_t> status_body(std::string_view json) {
    std::vector<std::uint8_t> body{0x00};
    mv::protocol::write_string(body, json);
    return body;
}

// Used twice: as the status seed and as the first packet body in every frames seed.
constexpr std::string_view kStatusJson =
    R"({"version":{"name":"1.21.4","protocol":769},"players":{"max":20,"online":3,"sample":[{"name":"Alex",)"
    R"("id":"4566e69f-c907-48ee-8d71-d7ba5aa00d20"}]},"description":{"text":"Hello ","color":"gold",)"
    R"("extra":[{"text":"world","bold":true}]},"favicon":"data:image/png;base64,iVBORw0KGgo="})";

void frames_seeds(Corpus& c) {
    using namespace mv::protocol;
    // The last of the eight bytes after the first byte holds 42; the others are zero.
    const std::vector<std::uint8_t> pong{0x01, 0, 0, 0, 0, 0, 0, 0, 42};
    std::vector<std::uint8_t> fields{0x02};
    write_varlong(fields, -1);
    write_u16(fields, 25565);
    write_i64(fields, 1234567890123);
    write_string(fields, "żółw");
    // Each choice pairs a prefix with one compression threshold. For choice 2, the prefix bytes
    // are 2 and 100, and the frames are encoded with threshold 64.
    for (int choice = 0; choice < 4; ++choice) {
        constexpr std::int32_t kThresholds[] = {-1, 0, 64, 256};
        std::string input{static_cast<char>(choice), static_cast<char>(choice * 50)};
        // Four bodies go into each seed. The 300-byte body is larger than every threshold in the
        // list, so each seed has one body above its threshold.
        for (const auto& body : {status_body(kStatusJson), pong, fields, std::vector<std::uint8_t>(300, 'z')}) {
            auto frame = encode_packet(kThresholds[choice], body);
            // A failed encode stops the whole run: main catches the exception and returns 1.
            if (!frame) throw std::runtime_error("encode_packet failed");
            input.append(frame->begin(), frame->end());
        }
        c.add("frames", fmt::format("threshold-{}", choice), input);
        // The same frames through the stream cipher the target decrypts with.
        const std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        auto cipher = StreamCipher::create(key, key, StreamCipher::Direction::Encrypt);
        // Only the frames are sealed; the two prefix bytes stay plain. The first of them gains the
        // 4 bit, so choice 2 gives a prefix of 6 and 100.
        std::vector<std::uint8_t> sealed(input.begin() + 2, input.end());
        cipher->apply(sealed);
        c.add("frames", fmt::format("encrypted-{}", choice),
              std::string{static_cast<char>(choice | 4), input[1]} + std::string(sealed.begin(), sealed.end()));
    }
}

void status_seeds(Corpus& c) {
    c.add("status", "plain", kStatusJson);
    // The description is a bare string carrying section-sign formatting codes instead of a
    // component object.
    c.add("status", "legacy", R"({"description":"§aGreen §lbold§r text","players":{"max":1,"online":0}})");
    c.add("status", "translate",
          R"({"description":{"translate":"a","with":["one",{"translate":"b","with":[{"text":"x"},2]}],)"
          R"("fallback":"%s!"},"version":{"name":"v","protocol":5}})");
    c.add("status", "components",
          R"({"description":[{"keybind":"key.jump"},{"score":{"name":"@p","objective":"o"}},)"
          R"({"selector":"@a","separator":", "},{"nbt":"a.b","storage":"m:s","interpret":true},)"
          R"({"text":"c","clickEvent":{"action":"open_url","url":"https://a.b"},)"
          R"("hoverEvent":{"action":"show_text","contents":{"text":"hi","italic":true}}},)"
          R"({"text":"d","color":"#ff8800","shadow_color":[1.0,0.5,0.25,1.0],"font":"minecraft:uniform"},)"
          R"({"type":"object","atlas":"blocks","sprite":"stone"},{"player":{"name":"Steve"},"hat":false}]})");
    // Nests a translate with key c inside another translate with the same key.
    c.add("status", "nested-translate",
          R"({"description":{"translate":"c","with":[{"translate":"c","with":["a","b","c"]},)"
          R"({"translate":"d","with":["x","y","z"]},"q"]}})");
}

// ---- images ----

void skin_seeds(Corpus& c) {
    using mv::fakes::PngSpec;
    c.add("skin", "rgba-64x64", mv::fakes::rgba_png(64, 64, mv::fakes::skin_pixels(64, 64)));
    c.add("skin", "rgba-64x32", mv::fakes::rgba_png(64, 32, mv::fakes::skin_pixels(64, 32, 7), 9));
    // At 4 bits per pixel, an 8-pixel row takes 4 bytes, hence 8 * 4. The byte 0x12 holds indices
    // 1 and 2, both within the three RGB entries given. The single tRNS byte gives an alpha for
    // entry 0.
    PngSpec palette{.width = 8, .height = 8, .color_type = 3, .bit_depth = 4};
    palette.rows.assign(8 * 4, 0x12);
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    palette.trns = {128};
    palette.text_comment = "a skin";
    c.add("skin", "palette-4bit", mv::fakes::encode_png(palette));
    // At 16 bits, a 4-pixel row takes 8 bytes. The two tRNS bytes form one 16-bit gray value.
    PngSpec gray16{.width = 4, .height = 4, .color_type = 0, .bit_depth = 16, .interlaced = true};
    gray16.rows.assign(4 * 8, 0x7f);
    gray16.trns = {0x00, 0x7f};
    c.add("skin", "gray16-interlaced", mv::fakes::encode_png(gray16));
    PngSpec rgb{.width = 3, .height = 2, .color_type = 2, .bit_depth = 8};
    // Three RGB pixels take 9 bytes per row.
    rgb.rows.assign(2 * 9, 0xa0);
    c.add("skin", "rgb", mv::fakes::encode_png(rgb));
    PngSpec gray_alpha{.width = 5, .height = 1, .color_type = 4, .bit_depth = 8};
    gray_alpha.rows.assign(10, 0x33);
    c.add("skin", "gray-alpha", mv::fakes::encode_png(gray_alpha));
    PngSpec gray1{.width = 9, .height = 3, .color_type = 0, .bit_depth = 1};
    // Nine 1-bit pixels need 2 bytes per row, the last byte only partly used.
    gray1.rows.assign(3 * 2, 0x55);
    c.add("skin", "gray-1bit", mv::fakes::encode_png(gray1));
}

// An animated GIF whose pixel data is stored without real compression: 7-bit LZW codes sent as whole
// bytes, with a clear code often enough that the code width never grows.
std::string gif(std::uint16_t w, std::uint16_t h, int frames) {
    auto le16 = [](std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8);
    };
    std::string out = "GIF89a";
    le16(out, w);
    le16(out, h);
    // Fills the 128 palette entries, each three bytes of RGB.
    out += {static_cast<char>(0xF6), 0, 0};  // global table of 128 colours
    for (int i = 0; i < 128; ++i) out += {static_cast<char>(i * 2), static_cast<char>(255 - i), static_cast<char>(i)};
    out += {0x21, static_cast<char>(0xFF), 0x0B};
    out += "NETSCAPE2.0";
    // The looping extension with a loop count of zero.
    out += {0x03, 0x01, 0x00, 0x00, 0x00};
    for (int f = 0; f < frames; ++f) {
        // Graphic control: disposal methods 1..3 in turn, transparent colour 0 on odd frames.
        out += {0x21, static_cast<char>(0xF9), 0x04, static_cast<char>((1 + f % 3) << 2 | (f & 1)), 10, 0, 0, 0};
        out += 0x2C;
        le16(out, 0);
        le16(out, 0);
        le16(out, w);
        le16(out, h);
        // No local colour table, not interlaced.
        out += '\0';
        out += 0x07;  // minimum code size
        std::string codes;
        codes += static_cast<char>(128);
        // Each pixel value repeats over runs of 7 pixels, and each frame shifts the pattern by 13.
        for (int p = 0; p < w * h; ++p) {
            // A minimum code size of 7 makes 128 the clear code and 129 the end code. New table
            // entries start at 130. A clear every 100 pixels caps the table near 230 entries,
            // below the 256 at which codes would need a ninth bit.
            if (p % 100 == 99) codes += static_cast<char>(128);
            codes += static_cast<char>((p / 7 + f * 13) % 128);
        }
        codes += static_cast<char>(129);
        // Sends the codes in sub-blocks of at most 255 bytes, each led by its length; the zero
        // byte after the loop ends the image. A 64x32 frame has 2048 pixel codes, 20 extra clears
        // and the first clear and the end code: 2070 bytes, which makes eight full blocks and one
        // of 30.
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::string block = codes.substr(at, 255);
            out += static_cast<char>(block.size());
            out += block;
        }
        out += '\0';
    }
    out += 0x3B;
    return out;
}

void cape_seeds(Corpus& c) {
    c.add("cape", "png-64x32", mv::fakes::rgba_png(64, 32, mv::fakes::skin_pixels(64, 32, 3)));
    c.add("cape", "png-64x64", mv::fakes::rgba_png(64, 64, mv::fakes::skin_pixels(64, 64, 4)));
    c.add("cape", "png-face-10x16", mv::fakes::rgba_png(10, 16, mv::fakes::skin_pixels(10, 16, 5)));
    c.add("cape", "preview-128", mv::fakes::rgba_png(128, 128, mv::fakes::skin_pixels(128, 128, 6)));
    c.add("cape", "gif-64x32-3", gif(64, 32, 3));
    c.add("cape", "gif-face-20x32", gif(20, 32, 2));
}

// ---- feeds and metadata ----

void content_seeds(Corpus& c) {
    // Puts object and array forms of entries side by side. The URLs use several schemes and hosts,
    // one is a data URL, and a bare number stands among the panoramas.
    c.add("content", "full",
          R"({"version":1,"updated":" 2025-05-01 ","panorama":{"url":"https://content.example/p/0.png"},)"
          R"("panoramas":["https://content.example/p/1.png","data:image/png;base64,AAAA",7,"http://x"],)"
          R"("news":[{"id":"n1","title":"  Title  ","description":"Text","image":"https://content.example/n.png",)"
          R"("link":"https://example.org/a"},["n2","T2","D2","https://content.example/m.png","ftp://no"]],)"
          R"("partners":[{"id":"p","name":"Server","logo":"https://content.example/l.png","ip":"mc.example.org:25565",)"
          R"("link":"https://example.org"},["q","Other","https://content.example/k.png","[::1]:1",""]]})");
    c.add("content", "empty", R"({"version":0,"updated":"","panorama":null,"panoramas":[],"news":[],"partners":[]})");
    c.add("content", "newer", R"({"version":2})");
    // The whole document in array form.
    c.add("content", "array", R"([1,"today",["https://content.example/a.png"],[],[],[]])");
}

void discord_seeds(Corpus& c) {
    using namespace mv::discord;
    c.add("discord", "ready",
          encode_ipc_frame(kOpFrame,
                           R"({"cmd":"DISPATCH","data":{"v":1,"user":{"id":"1"}},"evt":"READY","nonce":null})") +
              encode_ipc_frame(kOpPing, "{}") +
              encode_ipc_frame(kOpFrame, R"({"cmd":"SET_ACTIVITY","data":null,"evt":null,"nonce":"1"})"));
    c.add("discord", "error-close",
          encode_ipc_frame(kOpFrame, R"({"cmd":"DISPATCH","data":{"code":4000,"message":"bad"},"evt":"ERROR"})") +
              encode_ipc_frame(kOpClose, R"({"code":1000,"message":"bye"})"));
    // Opcode 9 is not one of the named constants used above. The frame is kept only to its first
    // 12 bytes.
    c.add("discord", "cut", encode_ipc_frame(9, "not json").substr(0, 12));
}

// In these format strings, doubled braces are literal JSON braces; {0} and {1} are the substituted
// hashes.
void mojang_seeds(Corpus& c) {
    const std::string sha(40, 'a');
    c.add(
        "mojang", "version",
        fmt::format(
            R"({{"id":"1.21.4","assetIndex":{{"id":"19","sha1":"{0}","size":450000,"url":"https://m.example/i.json"}},)"
            R"("downloads":{{"client":{{"sha1":"{0}","size":27000000,"url":"https://m.example/c.jar"}}}},)"
            R"("type":"release"}})",
            sha));
    // Two objects share one hash, and the second hash is in upper case.
    c.add("mojang", "index",
          fmt::format(
              R"({{"objects":{{"minecraft/lang/pl_pl.json":{{"hash":"{0}","size":5}},)"
              R"("minecraft/sounds/a.ogg":{{"hash":"{1}","size":9}},"icons/icon.png":{{"hash":"{0}","size":5}}}}}})",
              sha, std::string(40, 'B')));
}

// Pieces are joined by the two characters backslash and n. Doubling each backslash in the text
// keeps the text's own backslashes from looking like that separator. For example, a\b becomes a\\b
// followed by \n.
std::string fdp_piece(std::string_view text) {
    std::string out;
    for (char ch : text) {
        out += ch;
        if (ch == '\\') out += '\\';
    }
    return out + "\\n";
}

void selfupdate_seeds(Corpus& c) {
    using namespace mv::release::testing;
    const std::string manifest = manifest_text(manifest_for({{"MarvoltLauncher.exe", "launcher"}}));
    const std::string record =
        "{\n  \"build\": 7,\n  \"version\": \"0.6.1\",\n  \"sha256\": \"" + std::string(64, 'c') + "\"\n}";
    // Each seed holds two separated pieces followed by unseparated text: a manifest, or a bare
    // version string.
    c.add("selfupdate", "loopback", fdp_piece("http://127.0.0.1:8080/") + fdp_piece(record) + manifest);
    c.add("selfupdate", "localhost",
          fdp_piece(" http://localhost/updates// ") + fdp_piece(R"([3,"1.0.0","x"])") + "2.10.3-beta");
    // The URL puts the loopback address inside a longer host and before an @ sign.
    c.add("selfupdate", "foreign", fdp_piece("http://127.0.0.1.example.com@x/?q") + fdp_piece("{}") + manifest);
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 for wrong usage, 1 when any seed fails to write, and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: mv-fuzz-seeds <folder>\n");
        return 2;
    }
    try {
        // Every seed function writes into its own target folder through this one Corpus, so the
        // calls below can run in any order.
        Corpus corpus{fs::path(argv[1])};
        json_seeds(corpus);
        manifest_seeds(corpus);
        archive_seeds(corpus);
        frames_seeds(corpus);
        status_seeds(corpus);
        skin_seeds(corpus);
        cape_seeds(corpus);
        content_seeds(corpus);
        discord_seeds(corpus);
        mojang_seeds(corpus);
        selfupdate_seeds(corpus);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mv-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
