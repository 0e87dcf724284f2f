/*
 * Gives each skin test its own temporary data folder, removed with its contents when the DataDir
 * goes out of scope, with helpers that write skins/library.json and skins/<id>.png beneath it,
 * creating the skins folder first. It also builds fake skin PNGs, including a slim variant. It
 * derives an id as the hex of the first 8 bytes of an image's SHA-256, which gives 16 hex
 * characters, and builds a PNG data URL.
 */
#pragma once
// A data folder of its own for each skin test, and skin images to add to it.

#include <filesystem>
#include <string>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/png.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/skins/add.hpp"
#include "mv/skins/library.hpp"

namespace mv::skins::testing {

namespace fs = std::filesystem;

struct DataDir {
    fs::path root;
    DataDir() : root(mv::fakes::make_temp_dir("mv-skins")) {}
    ~DataDir() {
        std::error_code ec;
        // Gives the owner full rights on root first, so that permissions a test changed there
        // cannot stop the removal.
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    fs::path library() const { return root / "skins" / "library.json"; }
    // A missing file reads as the text <missing>, so a comparison fails instead of throwing.
    std::string read_library() const { return read_file(library()).value_or("<missing>"); }
    void write_library(std::string_view text) const {
        create_dirs(root / "skins").value();
        write_file(library(), text).value();
    }
    void write_skin(std::string_view id, std::string_view png) const {
        create_dirs(root / "skins").value();
        write_file(root / "skins" / (std::string(id) + ".png"), png).value();
    }
};

inline std::string skin_png(std::uint8_t seed = 0, std::uint32_t height = 64) {
    return fakes::rgba_png(64, height, fakes::skin_pixels(64, height, seed));
}

// A 64x64 skin whose outer arm column (x 55, rows 20..31) is transparent: the slim model.
inline std::string slim_skin_png(std::uint8_t seed = 0, bool one_opaque = false) {
    auto px = fakes::skin_pixels(64, 64, seed);
    // Each row is 64 * 4 = 256 bytes and 223 = 55 * 4 + 3 is the alpha byte of x 55, so rows 20 to
    // 31 of that column become transparent; one_opaque then sets the alpha of row 25 to 1.
    for (std::size_t y = 20; y <= 31; ++y) px[y * 256 + 223] = 0;
    if (one_opaque) px[25 * 256 + 223] = 1;
    return fakes::rgba_png(64, 64, px);
}

inline std::string id_of(std::string_view png) { return hex_encode(sha256(png).substr(0, 8)); }

inline std::string data_url_of(std::string_view png) { return "data:image/png;base64," + base64_encode(png); }

}  // namespace mv::skins::testing
