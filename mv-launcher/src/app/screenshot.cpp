/*
 * Drives the launcher through a scripted run that captures its windows as PNG files. The script is
 * a comma-separated list of "keyword:argument" pieces, taken from an environment variable or a
 * built-in default, and parse_screenshot_script turns it into ScriptStep values. ScriptRunner
 * waits for the UI to report ready, then runs each step in order, with a pause after most of them.
 * Steps evaluate JavaScript in the main page, emit events, resize the window or capture a window
 * into the run's folder through take_screenshot. Free helpers turn step arguments into durations,
 * sizes, quoted strings and JSON payloads.
 */
#include "mv/launcher/app/screenshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

#include "mv/common/utf8.hpp"
#include "mv/commands/window/splash_events.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/state/app_state.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSampleSignInUri = "https://www.microsoft.com/link";
constexpr std::string_view kSampleSignInCode = "MVQA7K2P";
// The toolkit keeps window sizes in 16 bits; larger requests are cut to that.
constexpr std::uint64_t kLargestWindowSide = 32767;

std::string_view trim(std::string_view s) { return utf8::trim(s); }

// Parses all of text as a T. One leading '+' is accepted, and a leading '-' only when allow_minus
// is set; trailing characters, overflow or empty text give nullopt. Example: "+42" gives 42,
// "42ms" gives nothing, and "-5" gives nothing when allow_minus is false.
template <typename T>
std::optional<T> parse_number(std::string_view text, bool allow_minus) {
    if (text.starts_with('+')) text.remove_prefix(1);
    else if (!allow_minus && text.starts_with('-')) return std::nullopt;
    if (text.empty() || text.front() == '+') return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Control characters and invisible formatting code points, such as zero-width and direction marks,
// the byte-order mark and the soft hyphen; js_quote writes these as escapes.
bool is_unprintable(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || c == 0xad;
}

// Runs one parsed script against the app; failed_ marks an "until" that gave up, so run() exits
// with status 1 instead of quitting normally.
class ScriptRunner {
public:
    ScriptRunner(std::shared_ptr<AppHandle> app, ScreenshotRun run, std::shared_ptr<home::Log> log)
        : app_(std::move(app)), run_(std::move(run)), log_(std::move(log)) {}

    // When run_.sleep is set it replaces the real sleep; wait_until and run() count these pauses
    // as elapsed time.
    void pause(std::chrono::milliseconds ms) {
        if (run_.sleep) run_.sleep(ms);
        else std::this_thread::sleep_for(ms);
    }

    void log(std::string_view text) {
        if (log_) log_->append(text);
    }

    void shot(std::string_view label, const std::string& name) {
        if (log_) take_screenshot(*app_, label, run_.folder / name, *log_);
    }

    void in_main_page(const std::string& script) {
        if (auto main = app_->window(commands::kMainWindow)) main->eval(script);
    }

    // True once the expression holds in the main page; false when the limit passes first. A page that
    // is reloading or a window that is hidden answers nothing for a while, which only means "not yet".
    bool wait_until(const std::string& expression) {
        // Wrapping in !!() makes the page answer a boolean, so any truthy value, such as a nonzero
        // count, compares equal to "true".
        const std::string script = fmt::format("!!({})", expression);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::milliseconds waited{0};
        for (;;) {
            if (auto main = app_->window(commands::kMainWindow)) {
                if (auto answer = main->eval_json(script); answer && *answer == "true") return true;
            }
            const auto since = std::chrono::steady_clock::now() - start;
            // Elapsed time is the larger of the counted pauses and real time, so the limit is
            // reached even when an injected sleep returns at once. Example: a 2000 ms limit with
            // 100 ms polls gives up after twenty counted pauses.
            const auto elapsed = std::max(waited, std::chrono::duration_cast<std::chrono::milliseconds>(since));
            if (elapsed >= run_.until_limit) return false;
            pause(run_.until_poll);
            waited += run_.until_poll;
        }
    }

    // Answers false at "exit".
    bool step(const ScriptStep& s) {
        const std::string& k = s.keyword;
        const std::string& a = s.argument;
        if (k == "main") {
            if (auto splash = app_->window(commands::kSplashWindow)) splash->close();
            commands::show_ready_window(*app_);
            pause(500ms);
        } else if (k == "wait") {
            pause(wait_step_duration(a));
        } else if (k == "shot") {
            shot(commands::kMainWindow, a + ".png");
        } else if (k == "exit") {
            return false;
        } else if (k == "until") {
            // A failed wait stops the script here and marks the run failed, so no later step runs.
            if (!wait_until(a)) {
                log(fmt::format("screenshot script: gave up waiting for {}", a));
                failed_ = true;
                return false;
            }
        } else if (k == "js") {
            in_main_page(a);
            pause(500ms);
        } else if (k == "nav") {
            in_main_page(fmt::format("window.__mv && window.__mv.go({})", js_quote(a)));
            pause(500ms);
        } else if (k == "lang") {
            in_main_page(fmt::format("window.__mv && window.__mv.setLang({})", js_quote(a)));
            pause(400ms);
        } else if (k == "click") {
            // When the selector matches nothing, an object with an empty click() takes its place,
            // so the page script does not throw.
            in_main_page(fmt::format("(document.querySelector({}) || {{ click() {{}} }}).click()", js_quote(a)));
            pause(400ms);
        } else if (k == "size") {
            // An argument without 'x', or a missing main window, leaves the size as it is; the
            // pause still follows.
            if (auto size = size_step_size(a)) {
                if (auto main = app_->window(commands::kMainWindow)) {
                    main->set_inner_size(*size);
                    main->center();
                }
            }
            pause(500ms);
        } else if (k == "login") {
            (void)app_->emit("login://state", to_compact_json(login_step_payload(a)));
            pause(400ms);
        } else if (k == "splash") {
            // A non-numeric argument shows 0%. Example: "splash:40" emits 0.4 with the updates
            // text and saves splash-40.png, while "splash:100" shows "Ready"; the file name uses
            // the argument as written.
            const std::int32_t pct = parse_percentage(a).value_or(0);
            commands::emit_splash_progress(*app_, static_cast<float>(pct) / 100.0f,
                                           pct < 100 ? "Checking for updates…" : "Ready");
            pause(1s);
            shot(commands::kSplashWindow, fmt::format("splash-{}.png", a));
        } else if (k == "loading") {
            commands::emit_splash_loading(*app_, "Preparing launcher tabs…");
            pause(500ms);
            shot(commands::kSplashWindow, "loading.png");
        } else if (k == "progress") {
            (void)app_->emit("install://progress", to_compact_json(progress_step_payload(a)));
            pause(500ms);
        } else {
            log(fmt::format("unknown screenshot script step: {}", k));
        }
        return true;
    }

    void run() {
        // A missing AppState counts as not ready, so the run ends at run_.ready_limit with exit
        // status 1. That limit is counted the same way as in wait_until.
        auto state = app_->state().try_get<state::AppState>();
        const auto start = std::chrono::steady_clock::now();
        std::chrono::milliseconds waited{0};
        while (!state || !state->ui_ready.load(std::memory_order_acquire)) {
            const auto elapsed = std::max(waited, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start));
            if (elapsed >= run_.ready_limit) {
                log("UI preparation timed out during QA");
                app_->exit(1);
                return;
            }
            pause(run_.ready_poll);
            waited += run_.ready_poll;
        }
        // Steps run in script order and stop at the first that returns false: "exit" or an "until"
        // that gave up.
        for (const auto& s : parse_screenshot_script(run_.script))
            if (!step(s)) break;
        if (failed_) {
            app_->exit(1);
            return;
        }
        commands::quit_app(*app_);
    }

private:
    std::shared_ptr<AppHandle> app_;
    ScreenshotRun run_;
    std::shared_ptr<home::Log> log_;
    bool failed_ = false;
};

}  // namespace

// The variable's value is used only when it is set and is valid UTF-8; otherwise the built-in
// default script runs.
std::string screenshot_script(const platform::EnvReader& env) {
    auto script = env(kScreenshotScriptEnv);
    if (script && utf8::is_valid(*script)) return *script;
    return std::string(kDefaultScreenshotScript);
}

// Splits on commas, trims each piece and drops empty ones, then splits at the first colon.
// Example: " main, wait:800,, js:a:b " gives main with no argument, wait with "800" and js with
// "a:b".
std::vector<ScriptStep> parse_screenshot_script(std::string_view script) {
    std::vector<ScriptStep> steps;
    std::size_t pos = 0;
    while (pos <= script.size()) {
        const auto comma = script.find(',', pos);
        const std::string_view raw =
            script.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        // Moving pos past the end ends the loop; the <= condition lets the text after the last
        // comma be read once.
        pos = comma == std::string_view::npos ? script.size() + 1 : comma + 1;
        const std::string_view piece = trim(raw);
        if (piece.empty()) continue;
        const auto colon = piece.find(':');
        if (colon == std::string_view::npos) steps.push_back({std::string(piece), {}});
        else steps.push_back({std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1))});
    }
    return steps;
}

// Only a non-negative whole number of milliseconds that fits the duration's count is used;
// anything else waits 500 ms. Example: "1500" waits 1.5 s, while "-1" or "abc" waits 500 ms.
std::chrono::milliseconds wait_step_duration(std::string_view argument) {
    auto ms = parse_number<std::uint64_t>(argument, false);
    if (!ms || *ms > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max()))
        return 500ms;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*ms));
}

std::string js_quote(std::string_view text) {
    std::string out = "\"";
    auto cps = utf8::decode(text);
    if (!cps) cps = utf8::decode(utf8::replace_invalid(text));
    for (char32_t c : cps.value_or(std::u32string())) {
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (is_unprintable(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else out += utf8::encode(std::u32string_view(&c, 1));
        }
    }
    out += '"';
    return out;
}

// Reads "WxH", splitting at the first 'x'. A side that does not parse falls back to 1180 or 720,
// and each side is clamped to 1..kLargestWindowSide. Example: "x900" gives 1180x900, and "0x99999"
// gives 1x32767.
std::optional<webview::Size> size_step_size(std::string_view argument) {
    const auto x = argument.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto side = [](std::string_view text, std::uint64_t fallback) {
        const std::uint64_t v = parse_number<std::uint64_t>(text, false).value_or(fallback);
        return static_cast<int>(std::clamp<std::uint64_t>(v, 1, kLargestWindowSide));
    };
    return webview::Size{side(argument.substr(0, x), 1180), side(argument.substr(x + 1), 720)};
}

std::optional<std::int32_t> parse_percentage(std::string_view argument) {
    return parse_number<std::int32_t>(argument, true);
}

// "error" gives the error payload; any other argument, empty included, gives the waiting payload.
Json login_step_payload(std::string_view argument) {
    Json out = Json::object();
    if (argument == "error") {
        out["state"] = "error";
        out["message"] = "The sign-in request expired. Try again.";
    } else {
        out["state"] = "waiting";
        out["uri"] = std::string(kSampleSignInUri);
        out["code"] = std::string(kSampleSignInCode);
    }
    return out;
}

Json progress_step_payload(std::string_view argument) {
    auto pct = parse_percentage(argument);
    // A missing or non-numeric argument shows 40%. The value is not clamped, so "150" gives a
    // fraction of 1.5.
    const float fraction = pct ? static_cast<float>(*pct) / 100.0f : 0.4f;
    Json out = Json::object();
    out["phase"] = "downloading";
    out["text"] = "Marvolt 0.1.0 · 24.1 / 41.0 MB";
    out["fraction"] = json_f32(fraction);
    return out;
}

// Each failure (missing window, failed capture, failed write) is logged and returns without
// throwing, so the script goes on.
void take_screenshot(AppHandle& app, std::string_view label, const fs::path& file, const home::Log& log) {
    auto window = app.window(label);
    if (!window) {
        log.append(fmt::format("window {} does not exist, screenshot {} skipped", label, file.string()));
        return;
    }
    auto image = window->capture();
    if (!image) {
        log.append(fmt::format("screenshot {} failed: {}", file.string(), image.error()));
        return;
    }
    // Sets the alpha byte of each RGBA pixel to 255, so the saved PNG is fully opaque.
    for (std::size_t i = 3; i < image->rgba.size(); i += 4) image->rgba[i] = 255;
    if (auto written = write_png(file, *image); !written) {
        log.append(fmt::format("screenshot {} failed: {}", file.string(), written.error()));
        return;
    }
    log.append(fmt::format("screenshot {}", file.string()));
}

void run_screenshot_script(const std::shared_ptr<AppHandle>& app, ScreenshotRun run) {
    // The log comes from app state and may be absent; the runner then neither logs nor captures.
    ScriptRunner runner(app, std::move(run), app->state().try_get<home::Log>());
    runner.run();
}

}  // namespace mv::launcher
