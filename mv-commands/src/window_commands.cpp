/*
 * Handles the window and opening commands the page sends: closing, minimizing and maximizing the
 * main window, and opening a known folder or an https link with the desktop opener. With no
 * application or no main window, the window commands answer without error and return false where a
 * boolean is asked. Opener failures become command errors, while success answers null.
 */
#include <optional>

#include "mv/common/files.hpp"
#include "mv/commands/window/links.hpp"
#include "mv/commands/window/window_ops.hpp"
#include "mv/commands/handlers.hpp"
#include "mv/game/game_exe.hpp"

namespace mv::commands {

namespace fs = std::filesystem;

namespace {

// A missing app and a missing window both give null, and the callers treat them the same.
std::shared_ptr<webview::Window> main_window(const NoNeeds& c) { return c.app ? c.app->window(kMainWindow) : nullptr; }

// Maps the kinds the page may name to layout folders; any other kind gives nothing, and open_dir
// then fails.
std::optional<fs::path> folder_of_kind(const home::Layout& layout, std::string_view kind) {
    if (kind == "home") return layout.home_dir();
    if (kind == "logs") return layout.logs_dir();
    if (kind == "game") return layout.game_dir();
    if (kind == "screenshots") return layout.screenshots_dir();
    if (kind == "resourcepacks") return layout.resourcepacks_dir();
    return std::nullopt;
}

Result<Json> null_or_error(const Status& status) {
    if (!status) return std::unexpected(status.error());
    return Json();
}

}  // namespace

Result<Json> window_close(const StateContext& c, const CommandArgs&) {
    // Closing follows the keep-in-background setting: it either puts the window away or quits the
    // whole app.
    const bool keep = state::snapshot_config(c.get<state::AppState>()).settings.keep_in_background;
    if (c.app) {
        if (keep) put_main_window_away(*c.app);
        else quit_app(*c.app);
    }
    return Json();
}

Result<Json> window_minimize(const NoNeeds& c, const CommandArgs&) {
    if (auto main = main_window(c)) main->minimize();
    return Json();
}

Result<Json> window_is_maximized(const NoNeeds& c, const CommandArgs&) {
    auto main = main_window(c);
    return Json(main && main->is_maximized());
}

Result<Json> window_toggle_maximize(const NoNeeds& c, const CommandArgs&) {
    auto main = main_window(c);
    if (!main) return Json(false);
    const bool maximized = main->is_maximized();
    if (maximized) main->unmaximize();
    else main->maximize();
    // Answers the state after the toggle: true if the window was just maximized.
    return Json(!maximized);
}

Result<Json> open_dir(const CommandContext<home::LauncherEnv, DesktopOpener>& c, const CommandArgs& args) {
    const std::string kind = TRY(args.string("kind"));
    auto folder = folder_of_kind(c.get<home::LauncherEnv>().layout, kind);
    if (!folder) return fail(std::string("unknown folder"));
    (void)create_dirs(*folder);  // a folder that cannot be made is reported by the opener
    return null_or_error(c.get<DesktopOpener>().open(game::path_text(*folder)));
}

Result<Json> open_url(const CommandContext<DesktopOpener>& c, const CommandArgs& args) {
    const std::string url = TRY(args.string("url"));
    return null_or_error(open_https_link(c.get<DesktopOpener>(), url));
}

Result<Json> open_sponsor(const CommandContext<DesktopOpener>& c, const CommandArgs&) {
    return null_or_error(open_https_link(c.get<DesktopOpener>(), kSponsorPage));
}

}  // namespace mv::commands
