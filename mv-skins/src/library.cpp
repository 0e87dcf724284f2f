/*
 * Keeps the player's skin library: a JSON file under the data folder that lists the entries, plus
 * one PNG per entry named by its 16-hex-digit id. Loading never fails, because an unreadable file
 * yields an empty library and single bad entries are counted and skipped. Each change loads, edits
 * and saves under library_mutex. Each save first copies aside any file the loader could not fully
 * read, then writes a temporary file and renames it over the library. Cards pair each entry with
 * its PNG as a data URL, ordered favorites first, then newest first.
 */
#include "mv/skins/library.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json_record.hpp"
#include "mv/common/utf8.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/home/unreadable_aside.hpp"
#include "mv/platform/clock.hpp"

namespace mv::skins {

namespace {

// 200 entries of a few hundred bytes each; a file far beyond that is not one the launcher wrote.
constexpr std::uint64_t kLibraryFileLimit = 16ull << 20;
// Cap of 256 KiB on a skin PNG read for a card.
constexpr std::uint64_t kSkinFileLimit = 262144;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Parsing and writing share this one table, so an entry's keys are the same in library.json and in
// the cards; id, name, source and slim must be present, while favorite, added and owner may be
// absent.
constexpr Field<Entry> kEntryFields[] = {
    field<&Entry::id, json_string>("id", Need::Required),
    field<&Entry::name, json_string>("name", Need::Required),
    field<&Entry::source, json_string>("source", Need::Required),
    field<&Entry::slim, json_bool>("slim", Need::Required),
    field<&Entry::favorite, json_bool>("favorite"),
    field<&Entry::added, json_u64>("added"),
    field<&Entry::owner, json_string>("owner"),
};
constexpr Record<Entry> kEntryRecord{kEntryFields, "struct Entry", "struct Entry", false};

// An entry with a missing key or a value of another type is no entry.
std::optional<Entry> parse_entry(const Json& v) {
    auto entry = read_record(v, kEntryRecord);
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

// Also the base of each serialized card, which then adds its data_url and equipped keys.
Json entry_json(const Entry& e) { return write_record(e, kEntryRecord); }

}  // namespace

// Every library path hangs off data_dir/skins: library.json and one <id>.png per entry.
fs::path skins_dir(const fs::path& data_dir) { return data_dir / "skins"; }
fs::path library_path(const fs::path& data_dir) { return skins_dir(data_dir) / "library.json"; }

namespace {

// What the loader left out survives only in the file on disk, so a save must not replace that file.
Status keep_unreadable_library_aside(const fs::path& data_dir) {
    const fs::path path = library_path(data_dir);
    std::error_code ec;
    // symlink_status does not follow links, so a link, a folder, a missing file or a failed status
    // check counts as nothing to keep, and the save goes ahead.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return {};
    auto text = read_file(path, kLibraryFileLimit);
    std::optional<ParsedLibrary> parsed;
    if (text) parsed = parse_skin_library(*text);
    // A file that parses with nothing left out needs no copy; one that cannot be read or parsed at
    // all, or that lost an entry or its equipped value, is kept aside.
    if (parsed && parsed->left_out == 0) return {};

    const std::uint64_t now = platform::utc_file_time_now();
    // A failure to keep the copy ends the save through TRY, so the old file is not overwritten
    // before it is kept.
    const fs::path aside = TRY(home::keep_unreadable_file_aside(path, "library", home::format_log_date(now)));
    // Three dropped values log "had 3 unreadable values"; a single one drops the plural s.
    const std::string what = parsed ? fmt::format("had {} unreadable value{}, left out of the library",
                                                  parsed->left_out, parsed->left_out == 1 ? "" : "s")
                                    : std::string("could not be read");
    home::append_log_line(home::logs_dir_of(data_dir), home::kLogFileName,
                          fmt::format("skins/library.json {}; kept it as {}", what, aside.filename().string()), now);
    return {};
}

}  // namespace

// Only an id of exactly 16 hex digits, in either case, may name a file, so an id with a separator
// or a dot never becomes a path.
bool is_skin_id_form(std::string_view id) {
    return id.size() == 16 && std::ranges::all_of(id, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::optional<fs::path> skin_file_path(const fs::path& data_dir, std::string_view id) {
    if (!is_skin_id_form(id)) return std::nullopt;
    return skins_dir(data_dir) / (std::string(id) + ".png");
}

// One mutex for the whole process, made on first call; delete, favorite and equip hold it across
// their load, edit and save, so two writers cannot lose each other's change.
std::mutex& library_mutex() {
    static std::mutex m;
    return m;
}

// Fails only when the text is not a JSON object or its entries value is not an array; a missing
// entries or equipped key just leaves that part empty. left_out counts each entry that failed to
// read, plus an equipped value that json_opt_string refuses.
std::optional<ParsedLibrary> parse_skin_library(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ParsedLibrary out;
    if (auto it = parsed->find("entries"); it != parsed->end()) {
        if (!it->is_array()) return std::nullopt;
        for (const Json& v : *it) {
            auto e = parse_entry(v);
            // One entry broken by a hand edit must not cost the player every other skin.
            if (!e) {
                ++out.left_out;
                continue;
            }
            // Names are cleaned on every load, so a hand-written "Alex's skin" shows as Alex.
            e->name = clean_skin_name(e->name);
            out.library.entries.push_back(std::move(*e));
        }
    }
    if (auto it = parsed->find("equipped"); it != parsed->end()) {
        if (auto equipped = json_opt_string(*it)) out.library.equipped = std::move(*equipped);
        else ++out.left_out;
    }
    return out;
}

Library load_skin_library(const fs::path& data_dir) {
    // Any read or parse failure yields an empty library; the aside copy taken in
    // write_skin_library keeps such a file from being lost at the next save.
    auto text = read_file(library_path(data_dir), kLibraryFileLimit);
    if (!text) return {};
    auto parsed = parse_skin_library(*text);
    if (!parsed) return {};
    return std::move(parsed->library);
}

std::string skin_library_json(const Library& library) {
    Json entries = Json::array();
    for (const Entry& e : library.entries) entries.push_back(entry_json(e));
    Json root = Json::object();
    root["entries"] = std::move(entries);
    // When no skin is equipped, the key is written as null rather than left out.
    root["equipped"] = library.equipped ? Json(*library.equipped) : Json(nullptr);
    return to_pretty_json(root);
}

namespace {

Status write_skin_library(const fs::path& data_dir, const Library& library) {
    // The steps run in order: folder first, then the aside copy of the old file, then a temporary
    // file renamed over the target, so a write that stops partway leaves the previous library.json
    // in place.
    if (auto made = create_dirs(skins_dir(data_dir)); !made)
        return fail("Could not create the skins folder: {}", made.error().display());
    if (auto kept = keep_unreadable_library_aside(data_dir); !kept)
        return fail("Could not save the skin library: {}", kept.error().display());
    const fs::path target = library_path(data_dir);
    fs::path tmp = target;
    // library.json becomes library.json.tmp beside it.
    tmp.replace_extension("json.tmp");
    // A temporary file the save made and could not move in place is no use to anyone; one that was never
    // a file of ours (a folder of that name) stays.
    auto drop_tmp = [&] {
        if (is_plain_file(tmp, Links::Refuse)) remove_quietly(tmp);
    };
    if (auto written = write_temporary_file(tmp, skin_library_json(library)); !written) {
        drop_tmp();
        return fail("Could not save the skin library: {}", std::move(written).error().context(tmp.string()).display());
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        drop_tmp();
        // The system's text alone ("Is a directory") would not say which file is in the way.
        return fail("Could not save the skin library: {}", os_error(ec).context(target.string()).display());
    }
    return {};
}

}  // namespace

Status save_skin_library(const fs::path& data_dir, const Library& library) {
    auto saved = write_skin_library(data_dir, library);
    // The import at every start answers cards whatever its save did: without this line a library that can
    // never be saved would go unnoticed.
    if (!saved)
        home::append_log_line(home::logs_dir_of(data_dir), home::kLogFileName, saved.error().display(),
                              platform::utc_file_time_now());
    return saved;
}

// No card for an id that cannot name a file, or whose PNG is missing or unreadable; the entry
// itself stays in the library.
std::optional<SkinCard> build_skin_card(const fs::path& data_dir, const Entry& entry, const Library& library) {
    auto path = skin_file_path(data_dir, entry.id);
    if (!path) return std::nullopt;
    auto png = read_file(*path, kSkinFileLimit);
    if (!png) return std::nullopt;
    return SkinCard{entry, std::string(kDataUrlPrefix) + base64_encode(*png),
                    library.equipped && *library.equipped == entry.id};
}

std::vector<SkinCard> list_skin_cards(const fs::path& data_dir) {
    const Library library = load_skin_library(data_dir);
    std::vector<Entry> order = library.entries;
    // Favorites come first, then larger added values; stable_sort keeps library order among
    // equals. Entries A (favorite, added 5), B (added 9) and C (favorite, added 7) list as C, A,
    // B.
    std::ranges::stable_sort(order, [](const Entry& a, const Entry& b) {
        if (a.favorite != b.favorite) return a.favorite;
        return a.added > b.added;
    });
    std::vector<SkinCard> cards;
    for (const Entry& e : order)
        if (auto card = build_skin_card(data_dir, e, library)) cards.push_back(std::move(*card));
    return cards;
}

Json serialize_skin_cards(const std::vector<SkinCard>& cards) {
    Json out = Json::array();
    for (const SkinCard& c : cards) {
        Json o = entry_json(c.entry);
        o["data_url"] = c.data_url;
        o["equipped"] = c.equipped;
        out.push_back(std::move(o));
    }
    return out;
}

// Trims, removes one trailing "'s skin" with a straight or curly apostrophe, and trims again, so "
// Steve's skin " becomes "Steve". Only one suffix is removed, and a name that is only the suffix
// becomes empty.
std::string clean_skin_name(std::string_view name) {
    std::string_view t = utf8::trim(name);
    constexpr std::string_view kAscii = "'s skin";
    constexpr std::string_view kCurly = "\u2019s skin";
    if (t.ends_with(kAscii)) {
        t.remove_suffix(kAscii.size());
    } else if (t.ends_with(kCurly)) {
        t.remove_suffix(kCurly.size());
    }
    return std::string(utf8::trim(t));
}

// A non-empty uuid wins and loses its dashes; otherwise the trimmed name is used. Either way ASCII
// capitals are lowered, so uuid AB-cd gives abcd, and Steve and steve share a key.
std::string owner_key(std::string_view name, std::optional<std::string_view> uuid) {
    std::string key;
    if (uuid && !uuid->empty()) {
        for (char c : *uuid)
            if (c != '-') key.push_back(c);
    } else {
        key = std::string(utf8::trim(name));
    }
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

Result<std::vector<SkinCard>> delete_skin(const fs::path& data_dir, std::string_view id) {
    // An id that cannot name a file is answered as gone before the lock is taken.
    auto path = skin_file_path(data_dir, id);
    if (!path) return fail(std::string(kSkinGone));
    {
        std::lock_guard lock(library_mutex());
        Library lib = load_skin_library(data_dir);
        const auto removed = std::erase_if(lib.entries, [&](const Entry& e) { return e.id == id; });
        if (removed == 0) return fail(std::string(kSkinGone));
        // Deleting the equipped skin leaves nothing equipped.
        if (lib.equipped == id) lib.equipped.reset();
        std::error_code ec;
        fs::remove(*path, ec);  // a missing or locked file does not keep the entry
        TRY(save_skin_library(data_dir, lib));
    }
    // The cards come from a fresh load after the lock is released.
    return list_skin_cards(data_dir);
}

// Flips favorite under the lock; an unknown id is answered as gone.
Result<std::vector<SkinCard>> toggle_skin_favorite(const fs::path& data_dir, std::string_view id) {
    {
        std::lock_guard lock(library_mutex());
        Library lib = load_skin_library(data_dir);
        auto it = std::ranges::find_if(lib.entries, [&](const Entry& e) { return e.id == id; });
        if (it == lib.entries.end()) return fail(std::string(kSkinGone));
        it->favorite = !it->favorite;
        TRY(save_skin_library(data_dir, lib));
    }
    return list_skin_cards(data_dir);
}

}  // namespace mv::skins
