#pragma once
// The skin library: one PNG file per skin in the data folder's "skins" folder and "library.json" that
// lists them. Every operation loads the whole file, changes its copy and writes it back whole; nothing
// is kept in memory between commands.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"

namespace mv::skins {

namespace fs = std::filesystem;

inline constexpr std::string_view kSkinGone = "This skin no longer exists.";

struct Entry {
    std::string id;  // 16 lower-case hex digits: the start of the PNG file's SHA-256
    std::string name;
    std::string source;  // "file", "url", "name", "account" or "history"
    bool slim = false;
    bool favorite = false;
    std::uint64_t added = 0;  // seconds since 1970
    std::string owner;        // owner_key of the account, for "account" and "history" entries

    bool operator==(const Entry&) const = default;
};

struct Library {
    std::vector<Entry> entries;  // in the order they were added
    std::optional<std::string> equipped;

    bool operator==(const Library&) const = default;
};

struct SkinCard {
    Entry entry;
    std::string data_url;
    bool equipped = false;
};

fs::path skins_dir(const fs::path& data_dir);
fs::path library_path(const fs::path& data_dir);
// The image of an entry; nothing for an id that is not 16 hexadecimal digits, so that no id read from
// a file can name a path outside the folder.
std::optional<fs::path> skin_file_path(const fs::path& data_dir, std::string_view id);
bool is_skin_id_form(std::string_view id);

// Held from the load to the end of the save by every change, so that two commands changing the library
// at once cannot lose either change. Never held across a network call.
std::mutex& library_mutex();

// A library file's text as read. Nothing when the text is no library at all (no JSON, a key given twice,
// not an object, `entries` not a list); otherwise every entry that keeps the rules, and how many values
// were left out (entries with a missing key or a value of another type, an `equipped` of another type).
struct ParsedLibrary {
    Library library;
    std::size_t left_out = 0;
};
std::optional<ParsedLibrary> parse_skin_library(std::string_view text);

// A file that is missing, unreadable or no library at all is the empty library; an entry that cannot be
// read is left out and the others load.
Library load_skin_library(const fs::path& data_dir);
// Pretty JSON, keys in their fixed order, every entry key written, no final line feed.
std::string skin_library_json(const Library& library);
// Writes "library.json.tmp" and moves it over "library.json". A "library.json" that could not be read
// in full is first kept aside as "library.unreadable-{date}-{n}.json", with one log line, so that the
// save does not destroy what the player had. Errors are the finished sentences.
Status save_skin_library(const fs::path& data_dir, const Library& library);

std::optional<SkinCard> build_skin_card(const fs::path& data_dir, const Entry& entry, const Library& library);
// Favourites first, then newest first; equal entries keep their file order. Entries without a readable
// image are left out.
std::vector<SkinCard> list_skin_cards(const fs::path& data_dir);
Json serialize_skin_cards(const std::vector<SkinCard>& cards);

// Trims, drops one trailing "'s skin" (or with U+2019), trims again.
std::string clean_skin_name(std::string_view name);
// The account's uuid without dashes in lower case when given and not empty, else the trimmed player name
// in lower case (ASCII letters only).
std::string owner_key(std::string_view name, std::optional<std::string_view> uuid);

// The synchronous commands' work; the answer is the new card list.
Result<std::vector<SkinCard>> delete_skin(const fs::path& data_dir, std::string_view id);
Result<std::vector<SkinCard>> toggle_skin_favorite(const fs::path& data_dir, std::string_view id);

}  // namespace mv::skins
