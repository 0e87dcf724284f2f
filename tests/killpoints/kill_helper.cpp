// The jobs the kill tests interrupt, each run as the launcher runs it, in a process of its own that
// the preloaded kill-point library can end at any point:
//   mv-kill-helper release <release base> <home> <public key hex>
//   mv-kill-helper selfupdate <update base> <home> <launcher path> <public key hex>
//   mv-kill-helper assets install|repair <Mojang base> <home> <data folder>
//   mv-kill-helper save-config|save-servers|save-account <data folder> <n>
// The saves write the n-th state of their file (n entries). Prints one line about the outcome; exits
// 0 when the job succeeded, 1 when it failed.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <variant>

#include "mv/auth/account_file.hpp"
#include "mv/common/crypto.hpp"
#include "mv/home/config.hpp"
#include "mv/home/log.hpp"
#include "mv/game/game_job.hpp"
#include "mv/game/job_start.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/servers/server_list.hpp"
#include "mv/platform/clock.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/environment.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/release_key.hpp"
#include "mv/selfupdate/check.hpp"
#include "mv/selfupdate/install.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace {

namespace fs = std::filesystem;

// Exit code 1 marks a failed job, with its error on standard output.
int failed(const mv::Error& e) {
    std::cout << "error: " << e.display() << "\n";
    return 1;
}

// A key that is not hex or not exactly key-size bytes ends the process with 2, the same code as a
// usage error.
mv::release::ReleaseKey key_of(const std::string& hex) {
    mv::release::ReleaseKey key{};
    auto bytes = mv::hex_decode(hex);
    if (!bytes || bytes->size() != key.size()) {
        std::cerr << "bad key\n";
        std::exit(2);
    }
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

int run_release(const std::string& base, const fs::path& home, const std::string& key) {
    mv::game::GameJobConfig config;
    config.update_base = base;
    config.game_folder = home / "game";
    config.download_folder = home / "downloads";
    config.retry_delay = std::chrono::milliseconds(1);
    config.release_key = key_of(key);
    // Skipping assets makes this run exercise the release download and install alone.
    config.assets = std::make_shared<mv::game::SkipAssetsService>();
    config.mode = mv::game::GameJobMode::Install;
    // Progress is ignored; only the outcome is printed.
    auto outcome = mv::game::run_game_job(config, {});
    if (!outcome) return failed(outcome.error());
    std::cout << mv::game::outcome_debug(*outcome) << "\n";
    return 0;
}

int run_selfupdate(const std::string& base, const fs::path& home, const fs::path& exe, const std::string& key) {
    mv::selfupdate::UpdaterConfig config;
    config.base_url = base;
    config.exe_path = exe;
    config.state_path = home / mv::selfupdate::kStateFileName;
    config.work_dir = home / "downloads" / "launcher";
    // The current version is the one this build reports, so any update offered must be newer than
    // the helper itself.
    config.current_version = std::string(mv::release::launcher_version());
    config.retry_delay = std::chrono::milliseconds(1);
    config.public_key = key_of(key);
    config.env = mv::platform::fixed_env({});
    config.sleep = [](std::chrono::milliseconds) {};
    const auto checked = mv::selfupdate::check_for_update(config);
    if (const auto* error = std::get_if<mv::Error>(&checked)) return failed(*error);
    const auto* pending = std::get_if<mv::selfupdate::PendingUpdate>(&checked);
    // No pending update and no error means the launcher is current: that prints "current" and
    // counts as success.
    if (!pending) {
        std::cout << "current\n";
        return 0;
    }
    auto installed = mv::selfupdate::download_and_install(*pending, {});
    if (!installed) return failed(installed.error());
    std::cout << "installed " << pending->manifest.version << "\n";
    return 0;
}

// The game job as the launcher composes it, on the Mojang data alone (no release check).
int run_assets(const std::string& mode, const std::string& base, const fs::path& home, const fs::path& data) {
    // One server answers for meta, piston and resources; MARVOLT_NO_UPDATE is set to 1.
    const auto env = mv::platform::fixed_env({{"MARVOLT_HOME", home.string()},
                                              {"MARVOLT_DATA_DIR", data.string()},
                                              {"MARVOLT_NO_UPDATE", "1"},
                                              {"MARVOLT_MOJANG_META_BASE", base},
                                              {"MARVOLT_MOJANG_PISTON_BASE", base},
                                              {"MARVOLT_RESOURCES_BASE", base}});
    const auto world = mv::launcher::compose_launcher(env);
    // Any mode other than "repair" runs an install.
    const auto job_mode = mode == "repair" ? mv::game::GameJobMode::Repair : mv::game::GameJobMode::Install;
    const auto config = mv::game::read_env_config(false, job_mode, *world.log, *world.launcher, *world.game);
    auto outcome = mv::game::run_game_job(config, {});
    if (!outcome) return failed(outcome.error());
    std::cout << mv::game::outcome_debug(*outcome) << "\n";
    return 0;
}

int save_config(const fs::path& data, int n) {
    mv::home::Config config = mv::home::load_config(data);
    // Loaded profiles are dropped, so the saved file holds exactly n profiles, p1 to pn.
    config.profiles.clear();
    for (int i = 1; i <= n; ++i)
        config.profiles.push_back(
            {"p" + std::to_string(i), "mc.example.org:25565", "Player" + std::to_string(i), false});
    // MARVOLT_HOME is the data folder, so the save's log goes there too.
    const auto env = mv::platform::fixed_env({{"MARVOLT_HOME", data.string()}});
    const mv::home::Log log(mv::home::Layout(env), mv::platform::utc_file_time_now);
    if (auto saved = mv::home::save_config(config, data, log); !saved) return failed(saved.error());
    std::cout << "saved\n";
    return 0;
}

int save_servers(const fs::path& data, int n) {
    std::vector<mv::servers::ServerEntry> entries;
    for (int i = 1; i <= n; ++i)
        entries.push_back({"Server " + std::to_string(i), "s" + std::to_string(i) + ".example.org"});
    // Entries are named Server 1 to Server n with hosts s1 to sn.
    auto saved = mv::servers::save_servers(data, entries, {});
    if (!saved) return failed(saved.error());
    std::cout << "saved\n";
    return 0;
}

int save_account(const fs::path& data, int n) {
    // The protection key file sits in the same data folder as the account file it protects.
    mv::platform::UserKeyProtector protector(data / "protection.key");
    // Every field carries n; the last is 32 copies of the digit n % 10, so n = 12 gives thirty-two
    // '2's.
    const mv::auth::StoredAccount account{"client", "refresh-token-" + std::to_string(n), "Player" + std::to_string(n),
                                          std::string(32, static_cast<char>('0' + n % 10))};
    if (auto saved = mv::auth::save_auth_file(data / "auth.json", account, protector); !saved)
        return failed(saved.error());
    std::cout << "saved\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so args[0] is the job.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Each job is matched only with its exact argument count; anything else falls through to the
    // usage line and exit code 2.
    if (args.size() == 4 && args[0] == "release") return run_release(args[1], args[2], args[3]);
    if (args.size() == 5 && args[0] == "selfupdate") return run_selfupdate(args[1], args[2], args[3], args[4]);
    if (args.size() == 5 && args[0] == "assets") return run_assets(args[1], args[2], args[3], args[4]);
    if (args.size() == 3 && args[0] == "save-config") return save_config(args[1], std::stoi(args[2]));
    if (args.size() == 3 && args[0] == "save-servers") return save_servers(args[1], std::stoi(args[2]));
    if (args.size() == 3 && args[0] == "save-account") return save_account(args[1], std::stoi(args[2]));
    std::cerr << "usage: mv-kill-helper release|selfupdate|assets|save-config|save-servers|save-account ...\n";
    return 2;
}
