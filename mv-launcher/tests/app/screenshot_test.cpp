/*
 * Tests the screenshot script: splitting a comma-separated script into name and argument steps,
 * taking it from MARVOLT_UI_SCRIPT, reading each step's argument, building sample event payloads,
 * and running scripts against the shell from app/fake_app.hpp. ScriptRun gives each runner test a
 * shell with splash and main windows and a ready front end, and records sleeps instead of making
 * them. The runner tests then compare the shell's recorded operations, those pauses, the log text
 * and the PNG files written into a folder that does not exist beforehand.
 */
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "app/fake_app.hpp"
#include "mv/launcher/app/screenshot.hpp"

namespace mv::launcher::testing {
namespace {

using namespace std::chrono_literals;

// The whole step is trimmed, not its argument, so "js: x " keeps " x". Only the first colon splits
// name from argument, so "shot:a:b" keeps "a:b". Steps that are empty after trimming are dropped.
TEST(ScreenshotScript, StepsAreSplitTrimmedAndSkippedWhenEmpty) {
    EXPECT_EQ(parse_screenshot_script(" main ,, wait:800 ,shot:a:b,js: x , exit"),
              (std::vector<ScriptStep>{{"main", ""}, {"wait", "800"}, {"shot", "a:b"}, {"js", " x"}, {"exit", ""}}));
    EXPECT_TRUE(parse_screenshot_script("").empty());
    EXPECT_TRUE(parse_screenshot_script(" , ,\t").empty());
    // Unicode spaces (no-break, em) are trimmed like ASCII ones, and the step name keeps its case.
    EXPECT_EQ(parse_screenshot_script("\u00a0Main\u2003"), (std::vector<ScriptStep>{{"Main", ""}}));
    EXPECT_EQ(parse_screenshot_script("nav:"), (std::vector<ScriptStep>{{"nav", ""}}));
}

TEST(ScreenshotScript, ScriptComesFromTheEnvironmentWhenValid) {
    // An unset variable gives the default script, but one set to an empty string is kept as an
    // empty script.
    EXPECT_EQ(screenshot_script(platform::fixed_env({})), "main,wait:800,shot:home,exit");
    EXPECT_EQ(screenshot_script(platform::fixed_env({{"MARVOLT_UI_SCRIPT", ""}})), "");
    EXPECT_EQ(screenshot_script(platform::fixed_env({{"MARVOLT_UI_SCRIPT", "shot:x"}})), "shot:x");
    // A value that is not valid UTF-8 falls back to the default rather than being used.
    EXPECT_EQ(screenshot_script(platform::fixed_env({{"MARVOLT_UI_SCRIPT", "shot:\xff"}})),
              "main,wait:800,shot:home,exit");
}

TEST(ScreenshotScript, StepArguments) {
    EXPECT_EQ(wait_step_duration("1500"), 1500ms);
    EXPECT_EQ(wait_step_duration("+20"), 20ms);
    // Only plain decimal digits with at most one leading plus are taken. Surrounding spaces, signs
    // that are doubled or negative, and a value one past the 64-bit range all give the 500 ms
    // default.
    for (const char* bad : {"", "+", "-5", "abc", " 800", "800 ", "++1", "18446744073709551616"})
        EXPECT_EQ(wait_step_duration(bad), 500ms) << bad;

    EXPECT_EQ(size_step_size("1280x800"), (webview::Size{1280, 800}));
    // A missing side takes 1180 wide or 720 high, text without an 'x' is rejected, and an
    // oversized side is clamped to 32767.
    EXPECT_EQ(size_step_size("x"), (webview::Size{1180, 720}));
    EXPECT_EQ(size_step_size("900x"), (webview::Size{900, 720}));
    EXPECT_EQ(size_step_size("1280"), std::nullopt);
    EXPECT_EQ(size_step_size("99999999999x1"), (webview::Size{32767, 1}));

    EXPECT_EQ(parse_percentage("75"), 75);
    EXPECT_EQ(parse_percentage("-3"), -3);
    EXPECT_EQ(parse_percentage("+3"), 3);
    EXPECT_EQ(parse_percentage("abc"), std::nullopt);
    // 2147483648 is one past the 32-bit int maximum, so it is rejected rather than wrapped.
    EXPECT_EQ(parse_percentage("2147483648"), std::nullopt);

    EXPECT_EQ(js_quote(R"(a"b\c)"), R"("a\"b\\c")");
    EXPECT_EQ(js_quote("line\nnext\t\x01\u2028é"), R"("line\nnext\t\u{1}\u{2028}é")");
    EXPECT_EQ(js_quote("#play button.primary"), "\"#play button.primary\"");
}

TEST(ScreenshotScript, SampleEventsKeepTheirKeyOrder) {
    // The JSON keeps the payload's insertion order, which is what the page receives.
    EXPECT_EQ(to_compact_json(login_step_payload("error")),
              R"({"state":"error","message":"The sign-in request expired. Try again."})");
    const std::string waiting = to_compact_json(login_step_payload("anything"));
    // Any login argument other than "error", including an empty one, gives the same waiting
    // payload.
    EXPECT_EQ(waiting, to_compact_json(login_step_payload("")));
    EXPECT_TRUE(waiting.starts_with(R"({"state":"waiting","uri":"https://)")) << waiting;
    EXPECT_NE(waiting.find(R"(/link","code":")"), std::string::npos) << waiting;

    EXPECT_EQ(to_compact_json(progress_step_payload("75")),
              R"({"phase":"downloading","text":"Marvolt 0.1.0 · 24.1 / 41.0 MB","fraction":0.75})");
    // An argument that is not a number falls back to a fraction of 0.4.
    EXPECT_EQ(to_compact_json(progress_step_payload("x")),
              R"({"phase":"downloading","text":"Marvolt 0.1.0 · 24.1 / 41.0 MB","fraction":0.4})");
}

// The splash and main windows exist and ui_ready is already set, so a run starts without polling
// for readiness. The folder sits two levels under the root so that the runner has to create its
// parents.
struct ScriptRun {
    Shell shell;
    std::vector<std::chrono::milliseconds> pauses;
    fs::path folder;

    ScriptRun() : folder(shell.launcher.root / "shots" / "deep") {
        shell.app->add_window("splash");
        shell.app->add_window("main");
        shell.state().ui_ready = true;
    }
    void run(std::string script) {
        ScreenshotRun r;
        r.folder = folder;
        r.script = std::move(script);
        r.sleep = [this](std::chrono::milliseconds ms) { pauses.push_back(ms); };
        run_screenshot_script(shell.app, std::move(r));
    }
};

TEST(ScreenshotRunner, DefaultScriptShowsMainAndStoresHome) {
    ScriptRun s;
    // The trailing shot:never checks that steps after exit are not run.
    s.run("main,wait:800,shot:home,exit,shot:never");
    // Showing main closes the splash, then shows, unminimizes and focuses main. The shot step adds
    // a capture but no pause.
    EXPECT_EQ(s.shell.ops(), (std::vector<std::string>{"splash.close", "main.show", "main.unminimize", "main.focus",
                                                       "main.capture", "exit 0"}));
    EXPECT_EQ(s.pauses, (std::vector<std::chrono::milliseconds>{500ms, 800ms}));
    auto png = read_file(s.folder / "home.png");
    ASSERT_TRUE(png) << "the folder is made with its parents";
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(fs::exists(s.folder / "never.png"));
    EXPECT_NE(s.shell.log_text().find("screenshot " + (s.folder / "home.png").string()), std::string::npos);
}

TEST(ScreenshotRunner, PageStepsEventsAndUnknownKeywords) {
    ScriptRun s;
    // The size:1280 argument is rejected, so the only size and center operations come from
    // 1280x800. The unknown step Main is logged and the run still ends with exit 0.
    s.run(R"(nav:skin,lang:pl,click:#a "b",js:go(),size:1280x800,size:1280,login:error,progress:75,Main)");
    EXPECT_EQ(
        s.shell.ops(),
        (std::vector<std::string>{
            R"(main.eval window.__mv && window.__mv.go("skin"))",
            R"(main.eval window.__mv && window.__mv.setLang("pl"))",
            R"(main.eval (document.querySelector("#a \"b\"") || { click() {} }).click())",
            "main.eval go()",
            "main.size 1280x800",
            "main.center",
            R"(emit login://state {"state":"error","message":"The sign-in request expired. Try again."})",
            R"(emit install://progress {"phase":"downloading","text":"Marvolt 0.1.0 · 24.1 / 41.0 MB","fraction":0.75})",
            "exit 0",
        }));
    // The pauses are recorded through the sleep hook, so their order and lengths are checked
    // without real waiting.
    EXPECT_EQ(s.pauses,
              (std::vector<std::chrono::milliseconds>{500ms, 400ms, 400ms, 500ms, 500ms, 500ms, 400ms, 500ms}));
    EXPECT_NE(s.shell.log_text().find("unknown screenshot script step: Main"), std::string::npos);
}

TEST(ScreenshotRunner, SplashStepsCaptureTheSplash) {
    ScriptRun s;
    // splash:100 sends p 1.0 with "Ready", and the non-numeric splash:abc sends p 0.0. Each
    // capture is stored under the step's name and argument, such as splash-100.png.
    s.run("splash:100,splash:abc,loading");
    auto ops = s.shell.ops();
    EXPECT_EQ(ops, (std::vector<std::string>{
                       R"(emit splash://progress {"p":1.0,"text":"Ready"})", "splash.capture",
                       R"(emit splash://progress {"p":0.0,"text":"Checking for updates…"})", "splash.capture",
                       R"(emit splash://loading {"text":"Preparing launcher tabs…"})", "splash.capture", "exit 0"}));
    for (const char* name : {"splash-100.png", "splash-abc.png", "loading.png"})
        EXPECT_TRUE(fs::exists(s.folder / name)) << name;
}

TEST(ScreenshotRunner, MissingWindowsAreLoggedAndSkipped) {
    ScriptRun s;
    // With no windows, each step that needs one is logged and skipped instead of ending the run.
    s.shell.app->windows.clear();
    s.run("js:x,shot:home");
    EXPECT_EQ(s.shell.ops(), std::vector<std::string>{"exit 0"});
    EXPECT_EQ(s.pauses, std::vector<std::chrono::milliseconds>{500ms}) << "the pause is made all the same";
    EXPECT_NE(s.shell.log_text().find("window main does not exist, screenshot " + (s.folder / "home.png").string() +
                                      " skipped"),
              std::string::npos);
}

TEST(ScreenshotRunner, FailedCaptureIsLogged) {
    ScriptRun s;
    // Dropping the window's picture makes its capture fail, and the reason is logged with the file
    // name.
    s.shell.app->windows["main"]->picture.reset();
    s.run("shot:home");
    EXPECT_NE(s.shell.log_text().find("screenshot " + (s.folder / "home.png").string() + " failed: no picture"),
              std::string::npos);
}

TEST(ScreenshotRunner, FrontEndThatNeverGetsReadyEndsWithOne) {
    ScriptRun s;
    s.shell.state().ui_ready = false;
    ScreenshotRun r;
    r.folder = s.folder;
    r.script = "shot:home";
    r.ready_poll = 50ms;
    // A 1000 ms limit polled every 50 ms gives 1000 / 50 = 20 pauses before the run gives up with
    // exit 1.
    r.ready_limit = 1000ms;
    r.sleep = [&](std::chrono::milliseconds ms) { s.pauses.push_back(ms); };
    run_screenshot_script(s.shell.app, std::move(r));
    EXPECT_EQ(s.shell.ops(), std::vector<std::string>{"exit 1"});
    EXPECT_EQ(s.pauses.size(), 20u);
    EXPECT_NE(s.shell.log_text().find("UI preparation timed out during QA"), std::string::npos);
}

TEST(ScreenshotRunner, UntilAsksThePageUntilTheConditionHolds) {
    ScriptRun s;
    int asked = 0;
    // The first answer fails, which counts as not yet true. The second is "false" and the third is
    // "true", so the condition is asked three times with two pauses between the asks.
    s.shell.app->windows["main"]->answer = [&](const std::string&) -> Result<std::string> {
        ++asked;
        if (asked == 1) return fail("the page is loading");
        return std::string(asked < 3 ? "false" : "true");
    };
    s.run("until:a, b,shot:done");
    // The condition is wrapped in !!( ) so the page answers with a boolean.
    EXPECT_EQ(s.shell.ops(), (std::vector<std::string>{"main.ask !!(a)", "main.ask !!(a)", "main.ask !!(a)",
                                                       "main.capture", "exit 0"}))
        << "a comma ends the condition, as it ends every step";
    EXPECT_EQ(s.pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
    EXPECT_NE(s.shell.log_text().find("unknown screenshot script step: b"), std::string::npos);
}

TEST(ScreenshotRunner, UntilThatNeverHoldsEndsWithOne) {
    ScriptRun s;
    s.shell.app->windows["main"]->answer = [](const std::string&) -> Result<std::string> {
        return std::string("false");
    };
    ScreenshotRun r;
    r.folder = s.folder;
    r.script = "until:ready(),shot:never";
    r.until_poll = 100ms;
    // A 1000 ms limit polled every 100 ms gives 10 pauses, after which the run ends with exit 1
    // and the following shot never captures.
    r.until_limit = 1000ms;
    r.sleep = [&](std::chrono::milliseconds ms) { s.pauses.push_back(ms); };
    run_screenshot_script(s.shell.app, std::move(r));
    const auto ops = s.shell.ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "exit 1");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "main.capture"), 0);
    EXPECT_EQ(s.pauses.size(), 10u);
    EXPECT_NE(s.shell.log_text().find("screenshot script: gave up waiting for ready()"), std::string::npos);
}

TEST(ScreenshotRunner, PicturesAreOpaqueRgba) {
    ScriptRun s;
    s.run("shot:a");
    auto png = read_file(s.folder / "a.png");
    ASSERT_TRUE(png);
    int w = 0, h = 0, channels = 0;
    // Four channels are requested, while channels reports what the file itself holds, so 4 shows
    // that the PNG is stored as RGBA.
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png->data()),
                                                  static_cast<int>(png->size()), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    const std::vector<unsigned char> got(pixels, pixels + w * h * 4);
    stbi_image_free(pixels);
    EXPECT_EQ(channels, 4);
    // Two pixels, each with alpha 255.
    EXPECT_EQ(got, (std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 255}));
}

}  // namespace
}  // namespace mv::launcher::testing
