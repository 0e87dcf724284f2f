/*
 * Sends loading and progress events to the splash window as compact JSON. Emit results are
 * ignored, so a closed splash never fails a caller.
 */
#include "mv/commands/window/splash_events.hpp"

#include <string>

namespace mv::commands {

using webview::AppHandle;

Json splash_progress_json(float p, std::string_view text) {
    // Progress is clamped to 0..1, so 1.5 is sent as 1; NaN passes both tests unchanged.
    if (p < 0.0f) p = 0.0f;
    if (p > 1.0f) p = 1.0f;
    Json out = Json::object();
    out["p"] = json_f32(p);  // null when not finite
    out["text"] = std::string(text);
    return out;
}

void emit_splash_loading(AppHandle& app, std::string_view text) {
    Json payload = Json::object();
    payload["text"] = std::string(text);
    (void)app.emit(kSplashLoadingEvent, to_compact_json(payload));
}

void emit_splash_progress(AppHandle& app, float p, std::string_view text) {
    (void)app.emit(kSplashProgressEvent, to_compact_json(splash_progress_json(p, text)));
}

}  // namespace mv::commands
