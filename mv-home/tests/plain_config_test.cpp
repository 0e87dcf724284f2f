#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../src/plain_config.hpp"
#include "mv/common/files.hpp"
#include "mv/home/config.hpp"
#include "mv/home/log.hpp"
#include "test_support.hpp"

using namespace mv;
using namespace mv::home;
using namespace mv::home::testing;

namespace {

// What the strict reader alone makes of a text: the configuration, or its error.
Result<Config> strict_read(std::string_view text) {
    auto json = parse_json(text);
    if (!json) return std::unexpected(std::move(json).error());
    return config_from_json(*json);
}

std::string nested(std::size_t arrays) { return std::string(arrays, '[') + std::string(arrays, ']'); }

std::string many_keys(std::size_t count, bool repeat_one) {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
    if (repeat_one) out += ",\"k7\":0";
    return out + "}";
}

const std::string kProfile = R"({"name":"A","server":"h:1","username":"Alex","online":false})";

// What `read` gives, and the processor time it took in seconds: a busy machine lengthens the wall clock
// far more than this.
template <typename Read>
auto timed(Read&& read) {
    const std::clock_t start = std::clock();
    auto result = read();
    return std::pair{std::move(result), static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC};
}

}  // namespace

TEST(PlainConfig, AgreesWithTheStrictReader) {
    Config full;
    full.settings.language = "de";
    full.settings.width = 4294967295u;
    full.settings.fullscreen = true;
    full.client_id = "id \"quoted\" \\ \t";
    full.game_path = "/spiele/J\xC3\xB6rg";
    full.profiles = {{"J\xC3\xB6rg \xF0\x9F\x98\x80", "mc.example.net:25565", "Jorg", false},
                     {"online", "h:2", "Steve", true},
                     {"twin", "h:3", "JORG", false},
                     {"ctrl \x01", "", "", false}};
    full.last = "online";

    struct Case {
        std::string what;
        std::string text;
        bool plain;  // read by the quick reader itself (not handed to the strict one)
    };
    const Case cases[] = {
        {"a file as saved", config_file_text(full), true},
        {"an empty object", "{}", true},
        {"nothing but profiles", "{\"profiles\":[" + kProfile + "," + kProfile + "]}", true},
        {"offline names differing in case",
         R"({"profiles":[{"name":"a","server":"","username":"Alex","online":false},)"
         R"({"name":"b","server":"","username":"aLEX","online":false}]})",
         true},
        {"unknown keys everywhere",
         R"({"x":{"y":[1,-2,3.5,null,{"z":true}]},"settings":{"width":5,"later":[]},)"
         R"("profiles":[{"name":"A","server":"","username":"u","online":true,"note":{"a":1,"b":[{}]}}]})",
         true},
        {"escapes and non-ASCII",
         R"({"client_id":"na\u00efve \"q\" \\ \/ \b\f\n\r\t \ud83d\ude00 )"
         "\xE2\x82\xAC\"}",
         true},
        {"nesting at the bound", "{\"x\":" + nested(127) + "}", true},
        {"nesting past the bound", "{\"x\":" + nested(128) + "}", false},
        {"a large object", "{\"x\":" + many_keys(40, false) + "}", true},
        {"a large object with a key twice", "{\"x\":" + many_keys(40, true) + "}", false},
        {"a key twice at the top", R"({"client_id":"a","client_id":"b"})", false},
        {"a key twice in a profile",
         R"({"profiles":[{"name":"A","name":"B","server":"","username":"s","online":true}]})", false},
        {"a key twice among a profile's unknown keys",
         R"({"profiles":[{"name":"A","server":"","username":"s","online":true,"n":1,"n":2}]})", false},
        {"a key twice deep inside", R"({"x":[{"y":{"a":1,"a":1}}]})", false},
        {"a key twice, once escaped", R"({"x":{"a":1,"\u0061":2}})", false},
        {"a wrong type", R"({"settings":{"width":"5"}})", false},
        {"a name that is a number", R"({"profiles":[{"name":5,"server":"","username":"s","online":true}]})", false},
        {"online as text", R"({"profiles":[{"name":"A","server":"","username":"s","online":"yes"}]})", false},
        {"a missing field", R"({"profiles":[{"name":"A","server":"","username":"s"}]})", false},
        {"profiles not a list", R"({"profiles":{}})", false},
        {"a profile as an array", R"({"profiles":[["A","","s",false]]})", false},
        {"the whole file as an array", R"([{},"id",null,[],null])", false},
        {"minus zero", R"({"settings":{"width":-0}})", true},
        {"a negative width", R"({"settings":{"width":-1}})", false},
        {"a width past 32 bits", R"({"settings":{"height":4294967296}})", false},
        {"a whole number written as a fraction", R"({"settings":{"width":5.0}})", false},
        {"the largest 64-bit number", R"({"x":18446744073709551615})", true},
        {"a number past 64 bits", R"({"x":18446744073709551616})", false},
        {"a number past a double", R"({"x":1e400})", false},
        {"a tiny number", R"({"x":1e-400})", true},
        {"a lone high surrogate", R"({"client_id":"\ud800"})", false},
        {"a lone low surrogate", R"({"client_id":"\udc00"})", false},
        {"a high surrogate then a letter", R"({"client_id":"\ud800\u0041"})", false},
        {"a raw control character", "{\"client_id\":\"a\x01\"}", false},
        {"a raw NUL in a string", std::string("{\"client_id\":\"a\0\"}", 18), false},
        {"a NUL after the value", std::string("{}\0", 3), false},
        {"not UTF-8", "{\"client_id\":\"\xFF\"}", false},
        {"an overlong form", "{\"client_id\":\"\xC0\xAF\"}", false},
        {"a bad escape", R"({"client_id":"\x"})", false},
        {"a byte-order mark", "\xEF\xBB\xBF{}", false},
        {"a trailing comma", R"({"client_id":"a",})", false},
        {"a comment", "{} // note", false},
        {"something after the value", "{} x", false},
        {"a second value", "{} {}", false},
        {"leading zeros", R"({"x":01})", false},
        {"a bare word", R"({"x":tru})", false},
        {"empty", "", false},
        {"blanks", " \t\r\n", false},
        {"cut short", config_file_text(full).substr(0, 200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto strict = strict_read(c.text);
        const auto quick = detail::read_plain_config(c.text, 0);
        if (quick) {
            ASSERT_TRUE(strict) << "the quick reader took a text the strict one refuses: " << strict.error().text();
            EXPECT_EQ(*quick, *strict);
        }
#ifndef _WIN32  // the Windows build reads every file with the strict reader
        EXPECT_EQ(quick.has_value(), c.plain);
#endif
        // The load the launcher makes: the same configuration or the same error as the strict reader's.
        const auto read = parse_config(c.text);
        ASSERT_EQ(read.has_value(), strict.has_value());
        if (read) EXPECT_EQ(*read, *strict);
        else EXPECT_EQ(read.error().text(), strict.error().text());
    }
}

TEST(PlainConfig, ReadsTheFileWhereItLies) {
    // A text with room past its end is read in place; the room never changes what is read.
    Config config;
    config.profiles = {{"A", "h:1", "Alex", false}, {"B", "h:2", "Bea", true}};
    config.last = "B";
    std::string text = config_file_text(config);
    const std::size_t size = text.size();
    text.resize(size + 64, 'x');  // what lies past the end is not JSON
    const auto read = detail::read_plain_config(std::string_view(text).substr(0, size), 64);
#ifndef _WIN32
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, config);
#endif
}

TEST(PlainConfig, ALongFileLoadsAsTheStrictReaderReadsIt) {
    // Long enough for the quick reader, with offline twins for the load to drop and `last` on one of them.
    Config config;
    for (int i = 0; i < 300; ++i)
        config.profiles.push_back({fmt::format("p{}", i), fmt::format("mc{}.example.net:25565", i),
                                   i % 10 == 9 ? fmt::format("PLAYER{}", i - 1) : fmt::format("Player{}", i),
                                   i % 7 == 0});
    config.last = "p19";
    const std::string text = config_file_text(config);
    ASSERT_GT(text.size(), 8u << 10);
    auto expected = strict_read(text);
    ASSERT_TRUE(expected);
    remove_duplicate_offline_profiles(*expected);
    ASSERT_LT(expected->profiles.size(), config.profiles.size());
    TempDir t;
    put(t.path / "launcher.json", text);
    EXPECT_EQ(load_config(t.path), *expected);
}

// Keys the launcher does not know, at the top, one level down and in the settings, through every reader a
// launcher.json reaches: the quick one, the strict one, the load (by either of them) and the save, which
// reads the file it replaces. A reader that searches an object for each key it adds costs about a hundred
// times as much for ten times the keys (some ten seconds for 100,000 keys, a file of 1.4 MB, and minutes
// under the sanitizers); one that does not, about ten times. The two sizes are compared on the same machine,
// so the bound holds on a slow one, under the sanitizers and under wine alike.
TEST(PlainConfig, ManyUnknownKeysAreReadInLinearTime) {
    constexpr double kMostGrowth = 30.0;
    constexpr double kNoise = 0.02;  // seconds: a shorter time is mostly the machine's noise
    struct File {
        const char* what;
        std::string text;
        bool plain;
    };
    const auto files_of = [](std::size_t count) {
        const std::string keys = many_keys(count, false);
        return std::vector<File>{
            {"at the top", keys, true},
            {"one level down", "{\"x\":" + keys + "}", true},
            {"in the settings", "{\"settings\":" + keys + "}", true},
            // Read all through by the quick reader up to the profile, then by the strict one in the load.
            {"before a profile as an array", keys.substr(0, keys.size() - 1) + R"(,"profiles":[["A","","s",false]]})",
             false},
        };
    };
    struct Times {
        double quick = 0, strict = 0, load = 0, save = 0;
    };
    const auto read_all = [](const File& file) {
        Times times;
        const auto [quick, quick_s] = timed([&] { return detail::read_plain_config(file.text, 0); });
        const auto [strict, strict_s] = timed([&] { return strict_read(file.text); });
        times.quick = quick_s;
        times.strict = strict_s;
        EXPECT_TRUE(strict) << strict.error().text();
        if (!strict) return times;
#ifndef _WIN32
        EXPECT_EQ(quick.has_value(), file.plain);
        if (quick) {
            EXPECT_EQ(*quick, *strict);
        }
#endif
        TempDir t;
        put(t.path / "launcher.json", file.text);
        const auto [loaded, load_s] = timed([&] { return load_config(t.path); });
        times.load = load_s;
        EXPECT_EQ(loaded, *strict);
        const Log log(Layout(env_of({{"MARVOLT_DATA_DIR", t.path.string()}})), [] { return kUnixEpochFileTime; });
        const auto [saved, save_s] = timed([&] { return save_config(loaded, t.path, log); });
        times.save = save_s;
        EXPECT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(read_file(t.path / "launcher.json").value(), config_file_text(*strict))
            << "the unknown keys are gone";
        return times;
    };
    const auto small = files_of(10'000);
    const auto large = files_of(100'000);
    const auto grows_linearly = [&](double small_s, double large_s) {
#ifdef _WIN32
        // Windows' clock() counts the wall clock, not the processor's time, and the Windows build runs its
        // tests under wine beside the rest of the suite: its times say too little to bound.
        (void)small_s, (void)large_s;
        return true;
#else
        return large_s < kMostGrowth * std::max(small_s, kNoise);
#endif
    };
    const auto least = [](Times x, const Times& y) {
        x.quick = std::min(x.quick, y.quick);
        x.strict = std::min(x.strict, y.strict);
        x.load = std::min(x.load, y.load);
        x.save = std::min(x.save, y.save);
        return x;
    };
    for (std::size_t i = 0; i < large.size(); ++i) {
        SCOPED_TRACE(large[i].what);
        Times a = read_all(small[i]);
        Times b = read_all(large[i]);
        // Processor time too grows when every core is busy (shared caches, a slower clock), and not evenly
        // from one run to the next: a bound missed is measured again, and the least of three runs counts.
        // A reader that grows as it should keeps within it; one that searches per key misses it in each.
        const auto all_linear = [&] {
            return grows_linearly(a.quick, b.quick) && grows_linearly(a.strict, b.strict) &&
                   grows_linearly(a.load, b.load) && grows_linearly(a.save, b.save);
        };
        for (int run = 1; run < 3 && !all_linear(); ++run) {
            a = least(a, read_all(small[i]));
            b = least(b, read_all(large[i]));
        }
        const auto check = [&](const char* reader, double small_s, double large_s) {
            EXPECT_TRUE(grows_linearly(small_s, large_s))
                << reader << ": " << small_s << " s for 10,000 keys, " << large_s << " s for 100,000";
        };
        check("the quick reader", a.quick, b.quick);
        check("the strict reader", a.strict, b.strict);
        check("the load", a.load, b.load);
        check("the save", a.save, b.save);
    }
}
