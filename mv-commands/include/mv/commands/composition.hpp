#pragma once
// The outside world of one process as the composition root builds it (compose_launcher): what the
// console tool runs on and what the application registers for the command handlers and workers.

#include <filesystem>
#include <memory>

#include "mv/auth/session_refresher.hpp"
#include "mv/commands/login/sign_in_setup.hpp"
#include "mv/commands/settings/settings.hpp"
#include "mv/commands/update/update_hook.hpp"
#include "mv/common/services.hpp"
#include "mv/content/refresh.hpp"
#include "mv/friends/transport.hpp"
#include "mv/game/game_services.hpp"
#include "mv/home/log.hpp"
#include "mv/hosting/hosting_session.hpp"
#include "mv/platform/clock.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/desktop_open.hpp"
#include "mv/platform/process.hpp"
#include "mv/skins/add.hpp"
#include "mv/home/launcher_env.hpp"

namespace mv::commands {

struct Composition {
    std::shared_ptr<home::LauncherEnv> launcher;  // environment, folders, the running executable
    ServiceBases bases;                           // every service's effective base
    // The one agent setting all parts share: an extra trusted authority (a test's https fakes). Each
    // context carries it, and each part makes its agents with its own time limits and redirect rules.
    std::filesystem::path ca_file;
    platform::FileTimeClock clock;
    std::shared_ptr<home::Log> log;
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<platform::DesktopOpener> opener;
    std::shared_ptr<platform::ProcessStarter> processes;
    // The one refresher of the stored account: every part that needs a Minecraft session, stores a
    // signed-in account or removes it goes through it, so one refresh runs at a time.
    std::shared_ptr<auth::SessionRefresher> sessions;

    // One context per subsystem, each what its handlers and workers need and nothing more.
    std::shared_ptr<SignInSetup> sign_in;
    std::shared_ptr<skins::SkinServices> skins;
    std::shared_ptr<friends::FriendsServices> friends;
    std::shared_ptr<hosting::HostingContext> hosting;
    std::shared_ptr<content::ContentPlace> content;
    std::shared_ptr<game::GameServices> game;
    std::shared_ptr<SelfUpdateSetup> self_update;
    std::shared_ptr<SettingsHooks> settings;
};

}  // namespace mv::commands
