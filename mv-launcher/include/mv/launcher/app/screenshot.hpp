#pragma once
// The scripted screenshot mode: with MARVOLT_UI_SCREENSHOT set, the start-up thread drives the user
// interface through a short comma-separated script (MARVOLT_UI_SCRIPT) and stores pictures of the
// windows in the folder the variable names, then ends the launcher.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/home/log.hpp"
#include "mv/platform/environment.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::AppHandle;

inline constexpr std::string_view kScreenshotEnv = "MARVOLT_UI_SCREENSHOT";
inline constexpr std::string_view kScreenshotScriptEnv = "MARVOLT_UI_SCRIPT";
inline constexpr std::string_view kDefaultScreenshotScript = "main,wait:800,shot:home,exit";

struct ScriptStep {
    std::string keyword;
    std::string argument;
    bool operator==(const ScriptStep&) const = default;
};

// MARVOLT_UI_SCRIPT when set and valid UTF-8, else the default script.
std::string screenshot_script(const platform::EnvReader& env);

// Pieces between commas, trimmed, empty ones skipped; each split at its first ":".
std::vector<ScriptStep> parse_screenshot_script(std::string_view script);

// Digits with an optional leading "+"; anything else, or more than 64 bits, is 500 ms.
std::chrono::milliseconds wait_step_duration(std::string_view argument);

// A double-quoted script string literal of the text.
std::string js_quote(std::string_view text);

// "WxH": none without an "x"; an unreadable width is 1180, an unreadable height 720.
std::optional<webview::Size> size_step_size(std::string_view argument);

// A 32-bit decimal number ("+"/"-" allowed), or none.
std::optional<std::int32_t> parse_percentage(std::string_view argument);

// The sample sign-in states of the "login" step, keys in their fixed order.
Json login_step_payload(std::string_view argument);
// The sample install progress of the "progress" step.
Json progress_step_payload(std::string_view argument);

// 8-bit RGBA PNG; the parent folders are made first.
Status write_png(const std::filesystem::path& file, const webview::Image& image);

// Captures the window into the file; reports only to the log.
void take_screenshot(AppHandle& app, std::string_view label, const std::filesystem::path& file, const home::Log& log);

struct ScreenshotRun {
    std::filesystem::path folder;
    std::string script;
    std::chrono::milliseconds ready_poll{50};
    std::chrono::milliseconds ready_limit{180'000};
    // The "until" step: how often the condition is asked, and how long before the run gives up.
    std::chrono::milliseconds until_poll{100};
    std::chrono::milliseconds until_limit{180'000};
    // Every pause goes through this; tests count instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Waits for the front end, runs the steps, then quits (code 0), or ends with code 1 when the front
// end never became ready or an "until" condition never held.
//
// Beyond the picture steps, "until:<script expression>" waits until the expression is true in the main
// page (asked every `until_poll`), so that a run through real work (a sign-in, an installation, a game)
// takes its pictures when the state is reached rather than after a guessed pause.
void run_screenshot_script(const std::shared_ptr<AppHandle>& app, ScreenshotRun run);

}  // namespace mv::launcher
