/*
 * Implements the window and desktop-opening command handlers. Each handler reads its arguments and
 * managed state from the request, then acts on the main window or hands a folder path or link to
 * the desktop opener. Every path answers the request once, either with a result or with an error.
 * Links pass through is_openable_https_link before the opener is called. Folder names map through
 * a fixed table onto the layout's directories.
 */
#include <optional>

#include "mv/common/utf8.hpp"
#include "state_lookup.hpp"
#include "mv/launcher/launcher_env.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/boot_info.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/links.hpp"
#include "mv/launcher/commands/respond.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<webview::Window> main_window(CommandRequest& request) {
    // With no app handle the window is null, and the handlers treat a null window as nothing to
    // act on.
    return request.app ? request.app->window(kMainWindow) : nullptr;
}

// Maps a kind name to a layout directory. Any name outside the five listed gives none, which
// open_dir reports as an unknown folder.
std::optional<fs::path> folder_of_kind(const home::Layout& layout, std::string_view kind) {
    if (kind == "home") return layout.home_dir();
    if (kind == "logs") return layout.logs_dir();
    if (kind == "game") return layout.game_dir();
    if (kind == "screenshots") return layout.screenshots_dir();
    if (kind == "resourcepacks") return layout.resourcepacks_dir();
    return std::nullopt;
}

}  // namespace

bool is_openable_https_link(std::string_view link) {
    if (link.size() < 9 || link.size() > 2048 || !link.starts_with("https://")) return false;
    auto cps = utf8::decode(link);
    // A link that is not valid UTF-8 is rejected outright.
    if (!cps) return false;
    for (char32_t c : *cps) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || utf8::is_white_space(c) || c == U'"' || c == U'<' || c == U'>')
            return false;
    }
    return true;
}

Status open_https_link(platform::DesktopOpener& opener, std::string_view link) {
    // A refused link never reaches the opener, and the caller gets the fixed only-HTTPS text
    // instead.
    if (!is_openable_https_link(link)) return fail(std::string(kOnlyHttpsLinks));
    return opener.open(link);
}

void window_close(CommandRequest& request) {
    AppState* state = command_app_state(request, "window_close");
    if (!state) return;
    // The setting is read from a config snapshot. When it is set, the window is hidden or
    // minimized instead of quitting. Without an app neither happens, but the request is still
    // answered.
    const bool keep = snapshot_config(*state).settings.keep_in_background;
    if (request.app) {
        if (keep) hide_or_minimize_main_window(*request.app, true);
        else quit_app(*request.app);
    }
    respond_with_json(request, std::nullopt);
}

void window_minimize(CommandRequest& request) {
    if (auto main = main_window(request)) main->minimize();
    respond_with_json(request, std::nullopt);
}

void window_is_maximized(CommandRequest& request) {
    auto main = main_window(request);
    respond_with_json(request, Json(main && main->is_maximized()));
}

void window_toggle_maximize(CommandRequest& request) {
    auto main = main_window(request);
    // Without a window the answer is false, the same answer as "not maximized".
    if (!main) return respond_with_json(request, Json(false));
    const bool maximized = main->is_maximized();
    if (maximized) main->unmaximize();
    else main->maximize();
    // Answers the new state, which is the negation of the value read before toggling.
    respond_with_json(request, Json(!maximized));
}

void open_dir(CommandRequest& request) {
    auto kind = command_arg_string(request, "open_dir", "kind");
    if (!kind) return respond_error(request, kind.error());
    const LauncherEnv* launcher = command_state<LauncherEnv>(request, "open_dir");
    if (!launcher) return;
    auto* opener = command_state<platform::DesktopOpener>(request, "open_dir");
    if (!opener) return;
    // The argument and both states are checked before the kind, so a missing state is reported
    // even when the kind is also unknown.
    auto folder = folder_of_kind(launcher->layout, *kind);
    if (!folder) return respond_error(request, "unknown folder");
    std::error_code ec;
    fs::create_directories(*folder, ec);  // a folder that cannot be made is reported by the opener
    respond_status(request, opener->open(path_text(*folder)));
}

void open_url(CommandRequest& request) {
    auto url = command_arg_string(request, "open_url", "url");
    if (!url) return respond_error(request, url.error());
    auto* opener = command_state<platform::DesktopOpener>(request, "open_url");
    if (!opener) return;
    respond_status(request, open_https_link(*opener, *url));
}

void open_sponsor(CommandRequest& request) {
    auto* opener = command_state<platform::DesktopOpener>(request, "open_sponsor");
    if (!opener) return;
    // The fixed sponsor page goes through the same HTTPS check as any user-supplied link.
    respond_status(request, open_https_link(*opener, kSponsorPage));
}

}  // namespace mv::launcher
