#pragma once
// What the splash window's page is told while the launcher starts or updates itself.

#include <string_view>

#include "mv/common/json.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

inline constexpr std::string_view kSplashLoadingEvent = "splash://loading";
inline constexpr std::string_view kSplashProgressEvent = "splash://progress";
inline constexpr std::string_view kSplashFadeEvent = "splash://fade";

// {"p": fraction limited to 0..1 (null when not finite), "text": text}.
Json splash_progress_json(float p, std::string_view text);

void emit_splash_loading(webview::AppHandle& app, std::string_view text);
void emit_splash_progress(webview::AppHandle& app, float p, std::string_view text);

}  // namespace mv::commands
