// Times the strict JSON reader on an object of many keys (a hostile content feed or launcher.json) and on a
// launcher.json of about 1 MB holding many profiles.
// Usage: mv-bench-json [keys]

#include <chrono>
#include <cstdio>
#include <string>

#include "mv/common/json.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int time_parse(const char* what, const std::string& text) {
    // The best time starts at 1e9 so the first round always replaces it; only the fastest of three
    // rounds is kept, and a parse error returns 1 at once.
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto r = mv::parse_json(text);
        best = std::min(best, seconds_since(start));
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
            return 1;
        }
    }
    std::printf("%s (%.1f KB): best of 3 %.3f s\n", what, text.size() / 1024.0, best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 80,000 keys; std::stoul throws on an argument that is not a number.
    const std::size_t keys = argc > 1 ? std::stoul(argv[1]) : 80'000;

    std::string flat = "{";
    // The comma goes before every key but the first, so 3 keys give
    // {"key-0":0,"key-1":1,"key-2":2}.
    for (std::size_t i = 0; i < keys; ++i) flat += fmt::format("{}\"key-{}\":{}", i ? "," : "", i, i);
    flat += "}";

    std::string config = R"({"settings":{"language":"en"},"client_id":"","game_path":null,"profiles":[)";
    // Profiles are added until the text reaches 1 MiB (1,048,576 bytes), so the last profile may
    // carry it a little past.
    for (std::size_t i = 0; config.size() < (1u << 20); ++i)
        config +=
            fmt::format(R"({}{{"name":"Profile {}","server":"play{}.example","username":"Player{}","online":false}})",
                        i ? "," : "", i, i, i);
    config += R"(],"last":null})";

    // The unknown keys sit inside "settings", one level down; the closing "}}" ends settings and
    // then the outer object.
    std::string wide_config = R"({"settings":{"language":"en")";
    for (std::size_t i = 0; wide_config.size() < (1u << 20); ++i) wide_config += fmt::format(R"(,"extra-{}":true)", i);
    wide_config += "}}";

    int failed = 0;
    // OR-ing the 0/1 results still runs every case, and main returns 1 if any parse failed.
    failed |= time_parse(fmt::format("one object of {} keys", keys).c_str(), flat);
    failed |= time_parse("launcher.json with 1 MB of profiles", config);
    failed |= time_parse("launcher.json with 1 MB of unknown settings keys", wide_config);
    return failed;
}
