#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "console_commands.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/utf8.hpp"
#include "mv/commands/settings/client_id.hpp"

namespace mv::console::detail {

namespace {

// Left-aligned in `width` characters (code points, not bytes); a longer text stays whole.
void append_padded(fmt::memory_buffer& out, std::string_view text, std::size_t width) {
    out.append(text);
    const std::size_t length = utf8::length(text);
    if (length >= width) return;
    const std::size_t at = out.size();
    out.resize(at + (width - length));
    std::fill_n(out.data() + at, width - length, ' ');
}

struct OfflineTwin {
    std::string dropped;  // the profile the load would drop
    std::string kept;     // the earlier one it repeats
    std::string username;
};

// The first profile that launcher.json's load would drop as a repeat of an earlier offline profile.
// A dropped profile that shares its name with a kept one is not told apart from it, so it is passed over.
std::optional<OfflineTwin> offline_twin(const home::Config& config) {
    const auto repeats = home::offline_repeats(config);
    if (repeats.empty()) return std::nullopt;
    std::unordered_set<std::string_view> kept_names;
    auto next = repeats.begin();
    for (std::size_t i = 0; i < config.profiles.size(); ++i) {
        if (next != repeats.end() && next->repeat == i) ++next;
        else kept_names.insert(config.profiles[i].name);
    }
    for (const auto& r : repeats) {
        const home::Profile& p = config.profiles[r.repeat];
        if (!kept_names.contains(p.name)) return OfflineTwin{p.name, config.profiles[r.twin].name, p.username};
    }
    return std::nullopt;
}

}  // namespace

Result<int> cli_list(Cli& cli) {
    auto& out = cli.out();
    if (cli.config.profiles.empty())
        out << "No profiles. Add one: MarvoltLauncher add <name> --server host:port --user Name [--online]\n";
    // The lines are put together by hand and go out a block at a time: with thousands of profiles a format
    // string per line cost more than the line's own text, and one buffer for them all as many fresh pages.
    constexpr std::size_t kBlock = 64 << 10;
    fmt::memory_buffer lines;
    std::size_t position = 0;
    for (const auto& p : cli.config.profiles) {
        const bool marked = cli.config.last && *cli.config.last == p.name;
        lines.push_back(marked ? '*' : ' ');
        lines.push_back(' ');
        const fmt::format_int number(++position);
        lines.append(std::string_view(number.data(), number.size()));
        lines.append(std::string_view(". "));
        append_padded(lines, p.name, 16);
        lines.push_back(' ');
        append_padded(lines, p.server, 28);
        lines.push_back(' ');
        if (p.online) {
            lines.append(std::string_view("Microsoft"));
        } else {
            lines.append(std::string_view("offline, name "));
            lines.append(std::string_view(p.username));
        }
        lines.push_back('\n');
        if (lines.size() >= kBlock) {
            out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
            lines.clear();
        }
    }
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    std::optional<auth::StoredAccount> account;
    if (auto protector = cli.protector())
        account = auth::load_auth_file(auth::auth_file_path(cli.data_dir), **protector);
    if (account) out << fmt::format("Microsoft account: {}\n", account->name);
    else out << "Microsoft account: not signed in\n";
    return 0;
}

Result<int> cli_add(Cli& cli, Args args) {
    if (args.empty() || (args[0].size() >= 2 && args[0].starts_with("--")))
        return fail("add <name> --server host:port --user Name [--online]");
    home::Profile profile{.name = args[0], .server = "127.0.0.1:25565", .username = "Steve", .online = false};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--server") {
            if (i + 1 >= args.size()) return fail("--server host:port");
            profile.server = args[++i];
        } else if (option == "--user") {
            if (i + 1 >= args.size()) return fail("--user Nick");
            profile.username = args[++i];
        } else if (option == "--online") {
            profile.online = true;
        } else {
            return fail("nieznana opcja {}", option);
        }
    }
    // The next load drops an offline profile whose user name repeats an earlier one's; saving such a
    // pair would report success now and lose a profile later.
    home::Config changed = cli.config;
    home::upsert_profile(changed, profile);
    if (auto twin = offline_twin(changed))
        return fail("profile {} uses the offline user name {} of profile {}; give it another --user", twin->dropped,
                    twin->username, twin->kept);
    // The line goes out before the save, so a failed save still follows it.
    cli.out() << fmt::format("Saved profile {}\n", profile.name);
    cli.config = std::move(changed);
    TRY(cli_save(cli));
    return 0;
}

Result<int> cli_remove(Cli& cli, Args args) {
    if (args.empty()) return fail("remove <name>");
    if (!home::remove_profile(cli.config, args[0])) return fail("no such profile: {}", args[0]);
    TRY(cli_save(cli));
    return 0;
}

Result<int> cli_client_id(Cli& cli, Args args) {
    if (args.empty()) return fail("client-id <ID>");
    if (!commands::is_valid_client_id(args[0]))
        return fail(
            "this does not look like an Azure application Client ID (a GUID such as "
            "00000000-0000-0000-0000-000000000000)");
    cli.config.client_id = std::string(utf8::trim(args[0]));
    TRY(cli_save(cli));
    cli.out() << "Saved the Client ID.\n";
    return 0;
}

Result<int> cli_game_path(Cli& cli, Args args) {
    if (args.empty()) return fail("game <path>");
    cli.config.game_path = args[0];
    TRY(cli_save(cli));
    return 0;
}

}  // namespace mv::console::detail
