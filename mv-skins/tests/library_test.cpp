// The skin library file: loading with its defaults and refusals, the exact saved text, the card order,
// and deleting and favouriting.

#include <gtest/gtest.h>

#include "skin_fixture.hpp"

using namespace mv::skins;
using namespace mv::skins::testing;

namespace {

// Collects the card ids in order, so that a test can compare the whole display order as one
// vector.
std::vector<std::string> card_ids(const std::vector<SkinCard>& cards) {
    std::vector<std::string> ids;
    for (const auto& c : cards) ids.push_back(c.entry.id);
    return ids;
}

// Builds an entry in which only the id, the added time and the favourite flag vary; the fixed name
// and source and the empty owner keep the expected serialized card short.
Entry entry(std::string id, std::uint64_t added, bool favorite = false) {
    return Entry{.id = std::move(id),
                 .name = "n",
                 .source = "file",
                 .slim = false,
                 .favorite = favorite,
                 .added = added,
                 .owner = ""};
}

}  // namespace

TEST(SkinLibrary, SavedTextIsExact) {
    DataDir d;
    // The first entry has an escaped quote and an owner and is the equipped one. The second has a
    // non-ASCII name, favourite set and added 0. Together they cover escaping, both boolean values
    // and the zero case.
    Library lib{{Entry{"00112233aabbccdd", "Steve \"S\"", "account", true, false, 1700000000, "abc"},
                 Entry{"ffeeddccbbaa9988", "Zoë", "file", false, true, 0, ""}},
                "00112233aabbccdd"};
    ASSERT_TRUE(save_skin_library(d.root, lib));
    // The saved form is fixed: a two-space indent, keys in this order, quotes escaped with
    // backslashes, non-ASCII text written as is, and no newline at the end.
    EXPECT_EQ(d.read_library(),
              "{\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"00112233aabbccdd\",\n"
              "      \"name\": \"Steve \\\"S\\\"\",\n"
              "      \"source\": \"account\",\n"
              "      \"slim\": true,\n"
              "      \"favorite\": false,\n"
              "      \"added\": 1700000000,\n"
              "      \"owner\": \"abc\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"ffeeddccbbaa9988\",\n"
              "      \"name\": \"Zoë\",\n"
              "      \"source\": \"file\",\n"
              "      \"slim\": false,\n"
              "      \"favorite\": true,\n"
              "      \"added\": 0,\n"
              "      \"owner\": \"\"\n"
              "    }\n"
              "  ],\n"
              "  \"equipped\": \"00112233aabbccdd\"\n"
              "}");
    // Loading what was saved gives back an equal library, and the save's temporary file beside
    // library.json must not remain.
    EXPECT_EQ(load_skin_library(d.root), lib);
    EXPECT_FALSE(fs::exists(d.root / "skins" / "library.json.tmp"));

    // An empty library still writes an empty entries array and writes equipped as null rather than
    // leaving the key out.
    ASSERT_TRUE(save_skin_library(d.root, Library{}));
    EXPECT_EQ(d.read_library(), "{\n  \"entries\": [],\n  \"equipped\": null\n}");
}

TEST(SkinLibrary, LoadingDefaultsAndUnreadableParts) {
    const std::string e = R"("id":"00112233aabbccdd","name":"A","source":"file")";
    const std::string good = "{" + e + ",\"slim\":true}";
    // left_out is the count of entries the parser dropped; nullopt means the whole text is refused
    // and no library comes back.
    struct Case {
        std::string text;
        std::optional<std::size_t> left_out;  // none: no library at all
        std::size_t entries = 0;
    };
    // Unknown keys are ignored. An entry without slim, with a null owner, or with added negative,
    // fractional or 2^64 (one past the uint64 range) is dropped on its own. Each non-object
    // element counts once, so 7 and null give 2. A non-string equipped adds one to left_out but
    // keeps the entries. A repeated key, null entries, trailing text, a top-level array or cut-off
    // text refuse the file.
    const Case cases[] = {
        {"{\"entries\":[{" + e + ",\"slim\":true,\"extra\":{}}],\"other\":1}", 0, 1},
        {"{}", 0},
        {"{\"entries\":[{" + e + "}," + good + "]}", 1, 1},                               // no slim
        {"{\"entries\":[{" + e + ",\"slim\":true,\"owner\":null}," + good + "]}", 1, 1},  // null owner
        {"{\"entries\":[{" + e + ",\"slim\":true,\"added\":-1}]}", 1},
        {"{\"entries\":[{" + e + ",\"slim\":true,\"added\":1.5}]}", 1},
        {"{\"entries\":[{" + e + ",\"slim\":true,\"added\":18446744073709551616}]}", 1},
        {"{\"entries\":[7,null," + good + "]}", 2, 1},
        {"{\"entries\":[" + good + "],\"equipped\":5}", 1, 1},
        {"{\"entries\":[{" + e + ",\"slim\":true,\"slim\":false}]}", std::nullopt},  // key twice
        {"{\"entries\":null}", std::nullopt},
        {"{} {}", std::nullopt},
        {"[]", std::nullopt},
        {"{\"entries\":[", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_skin_library(c.text);
        // A refused text must give no value and an accepted one must give a value, before the
        // counts are compared.
        ASSERT_EQ(parsed.has_value(), c.left_out.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->left_out, *c.left_out);
        EXPECT_EQ(parsed->library.entries.size(), c.entries);
    }
    // The first case leaves out favorite, added and owner, so they take false, 0 and the empty
    // string. Its missing equipped becomes nullopt, and the extra and unknown keys leave no trace.
    auto lib = parse_skin_library(cases[0].text).value().library;
    ASSERT_EQ(lib.entries.size(), 1u);
    EXPECT_EQ(lib.entries[0], (Entry{"00112233aabbccdd", "A", "file", true, false, 0, ""}));
    EXPECT_EQ(lib.equipped, std::nullopt);

    DataDir d;
    // load_skin_library turns a missing file, a file whose only entry is dropped, and a refused
    // text alike into an empty library rather than an error.
    EXPECT_EQ(load_skin_library(d.root), Library{});
    d.write_library("{\"entries\":[{" + e + "}]}");
    EXPECT_EQ(load_skin_library(d.root), Library{});
    d.write_library("{\"entries\":[");
    EXPECT_EQ(load_skin_library(d.root), Library{});
}

TEST(SkinLibrary, NamesAreCleanedOnLoadAndSavedShortened) {
    DataDir d;
    // The stored name has spaces around it and the suffix 's skin twice.
    d.write_library(
        R"({"entries":[{"id":"00112233aabbccdd","name":"  Notch's skin's skin ","source":"name","slim":false}]})");
    Library lib = load_skin_library(d.root);
    // Loading trims the spaces and removes the suffix only once, so the inner suffix stays.
    EXPECT_EQ(lib.entries[0].name, "Notch's skin");
    ASSERT_TRUE(save_skin_library(d.root, lib));
    // The save writes the cleaned name, not the text that was loaded.
    EXPECT_NE(d.read_library().find("\"name\": \"Notch's skin\""), std::string::npos);

    // The typographic apostrophe also counts as part of the suffix.
    EXPECT_EQ(clean_skin_name("Alex\u2019s skin"), "Alex");
    // The suffix match is case-sensitive: a capital S leaves the name unchanged.
    EXPECT_EQ(clean_skin_name("Alex's Skin"), "Alex's Skin");
    // An ideographic space and a tab are trimmed, and the space before the suffix goes as well.
    EXPECT_EQ(clean_skin_name("\u3000Bob 's skin\t"), "Bob");
    // A name that is only the suffix cleans to the empty string.
    EXPECT_EQ(clean_skin_name("'s skin"), "");
}

TEST(SkinLibrary, OwnerKey) {
    // With a uuid, the key is that uuid lowercased with its dashes removed, and the name is
    // ignored.
    EXPECT_EQ(owner_key("Steve", "069A79F4-44E9-4726-A5BE-FCA90E38AAF5"), "069a79f444e94726a5befca90e38aaf5");
    // With no uuid, or with an empty one as on the next line, the key is the name trimmed and
    // lowercased.
    EXPECT_EQ(owner_key("  Steve ", std::nullopt), "steve");
    EXPECT_EQ(owner_key(" Steve", ""), "steve");
    EXPECT_EQ(owner_key("x", " AB-c "), " abc ");  // the uuid is not trimmed
}

TEST(SkinLibrary, CardsInDisplayOrder) {
    DataDir d;
    // a and c are favourites. b and d share added 300, with b first in the library. e is the
    // oldest, and d is equipped.
    Library lib{{entry("000000000000000a", 100, true), entry("000000000000000b", 300),
                 entry("000000000000000c", 200, true), entry("000000000000000d", 300), entry("000000000000000e", 50)},
                "000000000000000d"};
    for (const auto& e : lib.entries) d.write_skin(e.id, "png-" + e.id);
    fs::remove(d.root / "skins" / "000000000000000e.png");  // removed by hand: no card, still listed
    ASSERT_TRUE(save_skin_library(d.root, lib));

    auto cards = list_skin_cards(d.root);
    // Favourites come first, newer first within each group, so c (200) precedes a (100). Then come
    // b and d, whose tie at 300 keeps the library order. e has no image and so gets no card.
    EXPECT_EQ(card_ids(cards), (std::vector<std::string>{"000000000000000c", "000000000000000a", "000000000000000b",
                                                         "000000000000000d"}));
    // Listing cards does not prune e from the stored library; all five entries remain.
    EXPECT_EQ(load_skin_library(d.root).entries.size(), 5u);
    // A serialized card holds the entry's fields in saved order, then data_url built from the
    // base64 of the image file written for d, then equipped. equipped is true only for the
    // library's equipped id.
    EXPECT_EQ(mv::to_compact_json(serialize_skin_cards({cards[3]})),
              R"([{"id":"000000000000000d","name":"n","source":"file","slim":false,"favorite":false,"added":300,)"
              R"("owner":"","data_url":"data:image/png;base64,cG5nLTAwMDAwMDAwMDAwMDAwMGQ=","equipped":true}])");
    EXPECT_FALSE(cards[0].equipped);
}

TEST(SkinLibrary, NoLibraryListsNothingAndCreatesNothing) {
    DataDir d;
    // With no library, listing returns no cards and must not create the skins folder as a side
    // effect.
    EXPECT_TRUE(list_skin_cards(d.root).empty());
    EXPECT_FALSE(fs::exists(d.root / "skins"));
}

TEST(SkinLibrary, DeleteRules) {
    DataDir d;
    Library lib{{entry("00000000000000aa", 1), entry("00000000000000bb", 2)}, "00000000000000aa"};
    d.write_skin("00000000000000aa", "a");
    d.write_skin("00000000000000bb", "b");
    // The file named like the third id tried below sits in the skins folder, and the refused
    // delete must leave it there.
    d.write_skin("..\\..\\..\\x", "keep");
    ASSERT_TRUE(save_skin_library(d.root, lib));
    const std::string before = d.read_library();

    // Ids are matched exactly. Upper case, a dot, a path, an empty id and an unknown id all fail
    // with the same message, and the library text stays byte for byte as it was.
    for (const char* id : {"00000000000000AA", "0000000000000.aa", "..\\..\\..\\x", "", "00000000000000cc"}) {
        auto r = delete_skin(d.root, id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().display(), "This skin no longer exists.");
    }
    EXPECT_EQ(d.read_library(), before);

    // Deleting the equipped skin removes its image and its entry and clears equipped, which is
    // then saved as null.
    auto r = delete_skin(d.root, "00000000000000aa");
    ASSERT_TRUE(r);
    EXPECT_EQ(card_ids(*r), std::vector<std::string>{"00000000000000bb"});
    EXPECT_FALSE(fs::exists(d.root / "skins" / "00000000000000aa.png"));
    EXPECT_EQ(load_skin_library(d.root).equipped, std::nullopt);
    EXPECT_NE(d.read_library().find("\"equipped\": null"), std::string::npos);

    fs::remove(d.root / "skins" / "00000000000000bb.png");  // image already gone
    // Deleting still succeeds when the image is already gone, and this last deletion leaves an
    // empty card list and an empty library.
    r = delete_skin(d.root, "00000000000000bb");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(load_skin_library(d.root).entries.empty());
}

TEST(SkinLibrary, FavouriteTogglesAndMoves) {
    DataDir d;
    Library lib{{entry("00000000000000aa", 1), entry("00000000000000bb", 2)}, std::nullopt};
    d.write_skin("00000000000000aa", "a");
    d.write_skin("00000000000000bb", "b");
    ASSERT_TRUE(save_skin_library(d.root, lib));
    // Toggling marks aa as a favourite, which moves it ahead of bb even though its added time is
    // older.
    auto r = toggle_skin_favorite(d.root, "00000000000000aa");
    ASSERT_TRUE(r);
    EXPECT_EQ(card_ids(*r), (std::vector<std::string>{"00000000000000aa", "00000000000000bb"}));
    EXPECT_TRUE((*r)[0].entry.favorite);
    // Toggling again clears the flag, so bb (added 2) leads aa (added 1) once more. The stored
    // library equals the original, so a double toggle returns to where it began.
    r = toggle_skin_favorite(d.root, "00000000000000aa");
    ASSERT_TRUE(r);
    EXPECT_EQ(card_ids(*r), (std::vector<std::string>{"00000000000000bb", "00000000000000aa"}));
    EXPECT_EQ(load_skin_library(d.root), lib);
    // Ids are case-sensitive here too: the upper-case id is reported as missing.
    EXPECT_EQ(toggle_skin_favorite(d.root, "00000000000000AA").error().display(), "This skin no longer exists.");
}

TEST(SkinLibrary, FailedSavesKeepTheOldFile) {
    DataDir d;
    Library lib{{entry("00000000000000aa", 1)}, std::nullopt};
    d.write_skin("00000000000000aa", "a");
    ASSERT_TRUE(save_skin_library(d.root, lib));
    const std::string before = d.read_library();

    // A folder where the temporary file should go: the write fails.
    fs::create_directory(d.root / "skins" / "library.json.tmp");
    // With a folder taking the temporary path, the toggle fails with the save error, and
    // library.json must keep its earlier text.
    auto r = toggle_skin_favorite(d.root, "00000000000000aa");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("Could not save the skin library: ")) << r.error().display();
    EXPECT_EQ(d.read_library(), before);

    // A file where the skins folder should be.
    DataDir e;
    // A plain file named skins makes creating the folder fail, and the save reports this with its
    // own prefix.
    mv::write_file(e.root / "skins", "x").value();
    auto saved = save_skin_library(e.root, lib);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().display().starts_with("Could not create the skins folder: ")) << saved.error().display();
}
