/*
 * Exercises the server list in real temporary folders. TempDir creates a fresh directory with
 * mkdtemp and removes it with everything in it on destruction. It also offers helpers that write
 * servers.json, read it back ("<missing>" when absent) and list the files kept aside. The cases
 * cover accepted and refused file shapes, normalisation and the exact stored text, and validation
 * that stops a save before writing. They also cover an unreadable file moved aside with one log
 * line, and a failing temporary write.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/servers/server_list.hpp"

namespace fs = std::filesystem;
using mv::servers::load_servers;
using mv::servers::save_servers;
using mv::servers::ServerEntry;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/mv-servers-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void put(const std::string& bytes) const { ASSERT_TRUE(mv::write_file(path / "servers.json", bytes)); }
    std::string file() const { return mv::read_file(path / "servers.json").value_or("<missing>"); }
    std::vector<fs::path> aside() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(path))
            if (e.path().filename().string().starts_with("servers-unreadable-")) out.push_back(e.path());
        return out;
    }
};

}  // namespace

// Each case gets its own folder. The object form, the two-string array, reordered keys with extras
// and the outer one-element array all read the same entry. The rest, including duplicate keys, a
// leading byte order mark and text after the JSON, read as empty.
TEST(ServerList, ReaderShapes) {
    struct Case {
        const char* text;
        std::vector<ServerEntry> want;
    };
    const std::vector<ServerEntry> one = {{"Hub", "hub.example:25570"}};
    const Case cases[] = {
        {R"({"entries":[{"name":"Hub","address":"hub.example:25570"}]})", one},
        {R"( {"x":{"y":[1]},"entries":[["Hub","hub.example:25570"]],"z":null} )", one},
        {R"({"entries":[{"address":"hub.example:25570","extra":1,"name":"Hub"}]})", one},
        {R"([[{"name":"Hub","address":"hub.example:25570"}]])", one},
        {R"({"entries":[{"name":"bad","address":"not checked here"}]})", {{"bad", "not checked here"}}},
        {R"({})", {}},
        {R"([])", {}},
        // Everything below is unreadable and counts as an empty list.
        {R"({"entries":[{"name":"Hub"}]})", {}},
        {R"({"entries":[["Hub"]]})", {}},
        {R"({"entries":[["a","b","c"]]})", {}},
        {R"({"entries":[{"name":"a","name":"b","address":"c"}]})", {}},
        {R"({"entries":[],"entries":[]})", {}},
        {R"([[],[]])", {}},
        {R"("entries")", {}},
        {R"({"entries":{}})", {}},
        {R"({"entries":[{"name":1,"address":"a"}]})", {}},
        {"\xEF\xBB\xBF{\"entries\":[]}", {}},
        {R"({"entries":[]} x)", {}},
        {"{not json", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        dir.put(c.text);
        EXPECT_EQ(load_servers(dir.path), c.want);
        EXPECT_EQ(dir.file(), c.text);  // reading never touches the file
    }
    // A folder without any servers.json also loads as the empty list.
    TempDir empty;
    EXPECT_TRUE(load_servers(empty.path).empty());
}

TEST(ServerList, SaveWritesPrettyFileAndNormalises) {
    TempDir dir;
    // 70 ASCII letters end up cut to 64, while 64 'ł' (two bytes each) stay whole, so the limit
    // counts characters, not bytes.
    std::string seventy(70, 'n');
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "ł";
    std::vector<ServerEntry> in = {
        {"  Hub  ", " hub.example:25570\t"},
        {" \u3000 ", "mc.example"},
        {seventy, "[::1]:25566"},
        {wide, "q\"uote.example:1"},
    };
    // The quoted address is refused before anything is written.
    auto refused = save_servers(dir.path, in, {});
    // The fourth entry fails after three passed, yet no servers.json exists: validation finishes
    // before any write.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "\u201Cq\"uote.example:1\u201D is not a valid server address");
    EXPECT_FALSE(fs::exists(dir.path / "servers.json"));

    in[3].address = "ok.example";
    auto saved = save_servers(dir.path, in, {});
    ASSERT_TRUE(saved) << saved.error().display();
    std::vector<ServerEntry> want = {
        {"Hub", "hub.example:25570"},
        {"mc.example", "mc.example"},
        {std::string(64, 'n'), "[::1]:25566"},
        {wide, "ok.example"},
    };
    EXPECT_EQ(*saved, want);
    EXPECT_EQ(load_servers(dir.path), want);
    EXPECT_EQ(dir.file(),
              "{\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"name\": \"Hub\",\n"
              "      \"address\": \"hub.example:25570\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"mc.example\",\n"
              "      \"address\": \"mc.example\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"" +
                  std::string(64, 'n') +
                  "\",\n"
                  "      \"address\": \"[::1]:25566\"\n"
                  "    },\n"
                  "    {\n"
                  "      \"name\": \"" +
                  wide +
                  "\",\n"
                  "      \"address\": \"ok.example\"\n"
                  "    }\n"
                  "  ]\n"
                  "}");
    // The temporary file was renamed away and, with no earlier file, nothing was kept aside.
    EXPECT_FALSE(fs::exists(dir.path / "servers.json.tmp"));
    EXPECT_TRUE(dir.aside().empty());
}

TEST(ServerList, SaveEmptyListAndSecondBadAddressKeepsOldFile) {
    TempDir dir;
    ASSERT_TRUE(save_servers(dir.path, {}, {}));
    EXPECT_EQ(dir.file(), "{\n  \"entries\": []\n}");
    // The first entry is valid, the second fails, and the message shows the trimmed address.
    auto bad = save_servers(dir.path, {{"a", "a.example"}, {"b", "  two words "}}, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "\u201Ctwo words\u201D is not a valid server address");
    // Unchanged because the refusal comes before the temporary write.
    EXPECT_EQ(dir.file(), "{\n  \"entries\": []\n}");
}

TEST(ServerList, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
    TempDir dir;
    dir.put("{ damaged");
    EXPECT_TRUE(load_servers(dir.path).empty());
    std::vector<std::string> log;
    auto logger = [&](std::string_view line) { log.emplace_back(line); };

    ASSERT_TRUE(save_servers(dir.path, {{"a", "a.example"}}, logger));
    auto aside = dir.aside();
    ASSERT_EQ(aside.size(), 1u);
    // The kept file holds the damaged bytes exactly.
    EXPECT_EQ(mv::read_file(aside[0]).value(), "{ damaged");
    ASSERT_EQ(log.size(), 1u);
    // The single log line names the kept file.
    EXPECT_NE(log[0].find(aside[0].filename().string()), std::string::npos) << log[0];
    EXPECT_EQ(load_servers(dir.path), (std::vector<ServerEntry>{{"a", "a.example"}}));

    // The next save replaces a readable list and keeps nothing aside.
    ASSERT_TRUE(save_servers(dir.path, {}, logger));
    // Still one kept file and one log line: the list saved above is readable, so it is replaced
    // without being moved aside.
    EXPECT_EQ(dir.aside().size(), 1u);
    EXPECT_EQ(log.size(), 1u);
}

TEST(ServerList, WriteFailureAnswersTheSystemTextAndKeepsTheFile) {
    TempDir dir;
    dir.put(R"({"entries":[]})");
    // A folder where the temporary file goes makes the write fail, for root as well.
    fs::create_directory(dir.path / "servers.json.tmp");
    auto r = save_servers(dir.path, {{"a", "a.example"}}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Is a directory (os error 21)");
    // The readable file stays as it was because the save stopped at the temporary write.
    EXPECT_EQ(dir.file(), R"({"entries":[]})");
}
