/*
 * Maps a command name from the page to its handler and runs it. A fixed table pairs each of the 45
 * names with a handler and the kind of command it is, dispatch_command finds the entry by exact
 * name and hands the request to run_command, and answer_now turns a body's outcome or exception
 * into the one answer the request gets.
 */
#include "mv/commands/dispatch.hpp"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "mv/commands/command_table.hpp"
#include "mv/commands/handlers.hpp"
#include "respond.hpp"
#include "mv/friends/cape_preview.hpp"
#include "mv/hosting/hosting_api.hpp"
#include "mv/commands/login/login.hpp"

namespace mv::commands {

namespace detail {

// Runs the body inside an immediately called lambda so that a return and a throw both end in a
// single respond_result; a std::runtime_error("x") from a request named bootstrap answers "command
// `bootstrap` failed: x", while a thrown type not derived from std::exception gives the text
// without a message.
void answer_now(CommandRequest& request, std::move_only_function<Result<Json>()> body) {
    Result<Json> outcome = [&]() -> Result<Json> {
        try {
            return body();
        } catch (const std::exception& e) {
            return fail("command `{}` failed: {}", request.name, e.what());
        } catch (...) {
            return fail("command `{}` failed", request.name);
        }
    }();
    respond_result(request, outcome);
}

}  // namespace detail

namespace {

// These texts go with the job and wait commands below, as the answer for a call whose work ends
// without one.
constexpr std::string_view kRefreshUnfinished = "The content refresh did not finish.";
constexpr std::string_view kImageUnfinished = "The image request did not finish.";
// The ping loop always calls back; this answers only a ping its loop dropped.
constexpr std::string_view kPingUnfinished = "The server ping did not finish.";
constexpr std::string_view kLaunchUnfinished = "The game's start did not finish.";

// The 45 commands.
constexpr std::array kCommands = {
    sync_command<bootstrap>("bootstrap"),
    sync_command<ui_ready>("ui_ready"),
    sync_command<logs_tail>("logs_tail"),
    sync_command<launcher_update_state>("launcher_update_state"),
    sync_command<profile_activate>("profile_activate"),
    sync_command<profile_upsert>("profile_upsert"),
    sync_command<profile_delete>("profile_delete"),
    sync_command<servers_list>("servers_list"),
    sync_command<servers_save>("servers_save"),
    sync_command<settings_save>("settings_save"),
    sync_command<client_id_save>("client_id_save"),
    sync_command<login_start>("login_start"),
    sync_command<login_cancel>("login_cancel"),
    job_command<logout>("logout", kLogoutUnfinished),
    wait_command<server_ping>("server_ping", kPingUnfinished),
    sync_command<content_cached>("content_cached"),
    job_command<content_refresh>("content_refresh", kRefreshUnfinished),
    job_command<content_image>("content_image", kImageUnfinished),
    sync_command<hosting_open>("hosting_open"),
    job_command<hosting_connect>("hosting_connect", hosting::kHostingTaskFailed),
    job_command<hosting_read>("hosting_read", hosting::kHostingTaskFailed),
    job_command<hosting_action>("hosting_action", hosting::kHostingTaskFailed),
    sync_command<skins_list>("skins_list"),
    sync_command<skin_delete>("skin_delete"),
    sync_command<skin_favorite>("skin_favorite"),
    numbered_job_command<skin_get>("skin_get"),
    numbered_job_command<skin_add_name>("skin_add_name"),
    numbered_job_command<skin_add_url>("skin_add_url"),
    numbered_job_command<skin_add_file>("skin_add_file"),
    numbered_job_command<skin_import_current>("skin_import_current"),
    numbered_job_command<skin_equip>("skin_equip"),
    job_command<friends_connect>("friends_connect", friends::kFriendsTask),
    job_command<friends_request>("friends_request", friends::kFriendsTask),
    job_command<cape_preview>("cape_preview", friends::kCapeTask),
    sync_command<install_start>("install_start"),
    sync_command<install_state>("install_state"),
    job_command<launch>("launch", kLaunchUnfinished),
    sync_command<window_close>("window_close"),
    sync_command<window_minimize>("window_minimize"),
    sync_command<window_is_maximized>("window_is_maximized"),
    sync_command<window_toggle_maximize>("window_toggle_maximize"),
    sync_command<open_dir>("open_dir"),
    sync_command<open_url>("open_url"),
    sync_command<open_sponsor>("open_sponsor"),
    sync_command<launcher_update_run>("launcher_update_run"),
};
// Adding or removing an entry without changing this count stops the build.
static_assert(kCommands.size() == 45);

// No allocation, no folding, no trimming.
const CommandEntry* find_command(std::string_view name) {
    // A linear scan with exact, case-sensitive comparison; the first entry with a name wins, and
    // an unknown name gives null.
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

// Tests a name without touching any request.
bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(CommandRequest& request) {
    const CommandEntry* entry = find_command(request.name);
    // An unknown name returns false with the request left as it was, so the caller still owns it
    // and can answer it.
    if (!entry) return false;
    // After this the request has been moved from and must not be used by the caller.
    run_command(*entry, std::move(request));
    return true;
}

}  // namespace mv::commands
