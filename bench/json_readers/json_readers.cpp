// Times every reader that a player's files or a server's answers reach on documents of many keys the
// reader does not know, at the top and one level down where the reader descends: a reader that searches an
// object for each key it adds grows with the square of the keys, where parsing alone grows with the text.
// Each row is the best of 3 reads; the strict parse of the same text stands first as the floor.
// Usage: mv-bench-json-readers [keys] [work folder]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "mv/assets/mojang_version.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/content/feed.hpp"
#include "mv/friends/identity.hpp"
#include "mv/friends/transport.hpp"
#include "mv/home/config.hpp"
#include "mv/home/log.hpp"
#include "mv/hosting/hosting_api.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/protocol/session.hpp"
#include "mv/release/manifest.hpp"
#include "mv/selfupdate/state_file.hpp"
#include "mv/servers/server_list.hpp"
#include "mv/skins/library.hpp"
#include "mv/skins/profile.hpp"

using namespace mv;
namespace fs = std::filesystem;

namespace {

// `count` members "k0":0, "k1":1, ... without the braces.
std::string members(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
    return out;
}

// Runs `read` three times and prints the best time; `read` says whether it read what it was given.
void row(std::string_view what, std::string_view text, const std::function<bool()>& read) {
    double best = 1e9;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ok = read() && ok;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%-58s %8.1f KB %8.3f s%s\n", std::string(what).c_str(), text.size() / 1024.0, best,
                ok ? "" : "  (refused)");
    std::fflush(stdout);
}

// A protector that keeps the text as it is, so that the account file's reader alone is timed.
class PlainProtector final : public platform::DataProtector {
public:
    Result<platform::Bytes> protect(std::span<const std::uint8_t> clear) override {
        return platform::Bytes(clear.begin(), clear.end());
    }
    Result<platform::Bytes> unprotect(std::span<const std::uint8_t> data) override {
        return platform::Bytes(data.begin(), data.end());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t keys = argc > 1 ? std::stoul(argv[1]) : 100'000;
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "mv-bench-json-readers";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string many = members(keys);
    const auto top = [&](std::string_view known) {
        return fmt::format("{{{}{}{}}}", known, known.empty() ? "" : ",", many);
    };
    const std::string flat = top("");

    row("strict parse (the floor)", flat, [&] { return parse_json(flat).has_value(); });

    // launcher.json: the load (quick reader, else strict) and the save, which reads the file it replaces.
    for (const auto& [what, text] :
         {std::pair{"launcher.json, keys at the top", flat},
          std::pair{"launcher.json, keys in the settings", fmt::format("{{\"settings\":{}}}", flat)}}) {
        (void)write_file(work / "launcher.json", text);
        row(fmt::format("{}: load", what), text, [&] { return home::load_config(work).settings.language == "en"; });
        const home::Log log(home::Layout(platform::fixed_env({{"MARVOLT_DATA_DIR", work.string()}})),
                            [] { return home::kUnixEpochFileTime; });
        row(fmt::format("{}: save", what), text, [&] {
            (void)write_file(work / "launcher.json", text);
            return home::save_config(home::Config{}, work, log).has_value();
        });
    }

    const std::string feed =
        top(R"("version":1,"news":[{"id":"a","title":"t","description":"","image":"","link":""}])");
    row("content feed, keys at the top", feed,
        [&] { return content::parse_content(feed, "https://img.example").has_value(); });
    const std::string feed_item = fmt::format(R"({{"version":1,"news":[{}]}})", top(R"("id":"a","title":"t")"));
    row("content feed, keys in a news item", feed_item,
        [&] { return content::parse_content(feed_item, "https://img.example").has_value(); });

    const std::string servers = top(R"("entries":[{"name":"a","address":"h"}])");
    row("servers.json, keys at the top", servers, [&] { return servers::parse_server_file(servers).has_value(); });
    const std::string server = fmt::format(R"({{"entries":[{}]}})", top(R"("name":"a","address":"h")"));
    row("servers.json, keys in an entry", server, [&] { return servers::parse_server_file(server).has_value(); });

    const std::string library = top(R"("entries":[],"equipped":null)");
    row("skin library, keys at the top", library, [&] { return skins::parse_skin_library(library).has_value(); });
    const std::string skin = fmt::format(R"({{"entries":[{}]}})", top(R"("id":"a","name":"n")"));
    row("skin library, keys in an entry", skin, [&] { return skins::parse_skin_library(skin).has_value(); });
    const std::string profile = top(R"("id":"0123456789abcdef0123456789abcdef","name":"Steve","skins":[])");
    row("Minecraft profile answer, keys at the top", profile,
        [&] { return skins::parse_profile(profile).has_value(); });

    const std::string manifest = top(
        R"("format":1,"version":"1.0.0","build":1,"minecraft":"1.21","created":"x","archive":{"name":"a","size":1,"sha256":"s"},"files":[])");
    row("release manifest, keys at the top", manifest,
        [&] { return release::read_manifest_json(manifest).has_value(); });
    const std::string manifest_file = fmt::format(
        R"({{"format":1,"version":"1.0.0","build":1,"minecraft":"1.21","created":"x","archive":{{"name":"a","size":1,"sha256":"s"}},"files":[{}]}})",
        top(R"("path":"p","size":1,"sha256":"s")"));
    row("release manifest, keys in a file entry", manifest_file,
        [&] { return release::read_manifest_json(manifest_file).has_value(); });

    const std::string sha = std::string(40, 'a');
    const std::string version = top(fmt::format(
        R"("downloads":{{"client":{{"sha1":"{}","size":1,"url":"https://piston-data.mojang.com/c"}}}},"assetIndex":{{"id":"1","sha1":"{}","size":1,"url":"https://piston-meta.mojang.com/i"}})",
        sha, sha));
    row("Mojang version data, keys at the top", version, [&] {
        auto json = parse_json(version);
        return json && assets::parse_version_downloads(*json).has_value();
    });
    const std::string index_top = top(R"("objects":{})");
    row("asset index, keys at the top", index_top, [&] { return assets::parse_asset_index(index_top).has_value(); });
    std::string objects;
    for (std::size_t i = 0; i < keys; ++i)
        objects += fmt::format(R"({}"o{}":{{"hash":"{:040x}","size":1}})", i ? "," : "", i, i);
    const std::string index = fmt::format(R"({{"objects":{{{}}}}})", objects);
    row("asset index, objects", index, [&] { return assets::parse_asset_index(index).has_value(); });

    PlainProtector protector;
    // The account file is read up to 1 MiB: as many keys as fit. Its token is stored protected ("t"), else
    // the first read would save the file again without the keys.
    const std::string account =
        fmt::format(R"({{"client_id":"c","refresh_token":"dpapi:74","name":"n","uuid":"u",{}}})",
                    members(std::min<std::size_t>(keys, 60'000)));
    (void)write_file(work / "auth.json", account);
    row("auth.json, keys at the top", account,
        [&] { return auth::load_auth_file(work / "auth.json", protector).has_value(); });

    http::Response answer;
    answer.status = 200;
    answer.body = top(R"("ok":true)");
    row("friends answer, keys at the top", answer.body, [&] { return friends::map_friends_error(answer).has_value(); });
    row("hosting answer, keys at the top", answer.body,
        [&] { return hosting::map_hosting_error(200, answer.body).has_value(); });
    const std::string identity = top(fmt::format(R"("secret":"{}")", std::string(64, 'a')));
    row("social identity file, keys at the top", identity,
        [&] { return friends::parse_identity(identity).has_value(); });
    const std::string state = top(fmt::format(R"("build":1,"version":"1.0.0","sha256":"{}")", std::string(64, 'a')));
    row("self-update state, keys at the top", state, [&] { return selfupdate::read_state(state).has_value(); });

    const std::string status = top(R"("version":{"name":"1.21","protocol":767},"players":{"online":1,"max":2})");
    row("server status, keys at the top", status,
        [&] { return protocol::parse_status_json(status, std::chrono::milliseconds(1)).has_value(); });
    const std::string motd = fmt::format(R"({{"description":{}}})", top(R"("text":"hello")"));
    row("server status, keys in the message of the day", motd,
        [&] { return protocol::parse_status_json(motd, std::chrono::milliseconds(1)).has_value(); });
    fs::remove_all(work);
    return 0;
}
