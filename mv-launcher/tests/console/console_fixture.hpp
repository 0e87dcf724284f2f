#pragma once
// The console tool run in-process on the program's own composition root: its own folders and
// environment, captured output, and the bytes of launcher.json afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/console/console.hpp"

namespace mv::launcher::testing {

namespace fs = std::filesystem;

struct ConsoleRun {
    int code = 0;
    std::string out;
    std::string err;
};

struct ConsoleWorld {
    fs::path root;
    std::map<std::string, std::string, std::less<>> env;
    std::shared_ptr<platform::DataProtector> protector;
    CompositionOverrides overrides;
    // Last changes to the composed world before the tool runs (a sign-in that does not wait, ...).
    std::function<void(commands::Composition&)> adjust;

    ConsoleWorld() {
        root = fakes::make_temp_dir("mv-console");
        env["MARVOLT_HOME"] = (root / "home").string();
        env["MARVOLT_DATA_DIR"] = (root / "data").string();
        env["HOME"] = (root / "user").string();
        env["XDG_CONFIG_HOME"] = (root / "user" / "config").string();
#ifdef _WIN32
        protector = platform::user_data_protector(platform::fixed_env(env), root / "key");
#else
        protector = std::make_shared<platform::UserKeyProtector>(root / "key" / "protect.key");
#endif
        overrides.protector = protector;
        overrides.current_executable = [this]() -> Result<fs::path> { return root / "bin" / "MarvoltLauncher"; };
        overrides.job_retry_delay = std::chrono::milliseconds(1);
    }
    ~ConsoleWorld() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path data() const { return root / "data"; }
    fs::path game_dir() const { return root / "home" / "game"; }

    ConsoleRun run(std::vector<std::string> args) {
        commands::Composition world = compose_launcher(platform::fixed_env(env), overrides);
        if (adjust) adjust(world);
        std::ostringstream out, err;
        ConsoleRun r;
        r.code = console::run_console(std::move(args), world, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    void write_config(const home::Config& config) {
        fs::create_directories(data());
        ASSERT_TRUE(write_file(data() / "launcher.json", home::config_file_text(config)).has_value());
    }
    // The file's bytes; "<none>" when it does not exist.
    std::string config_text() const {
        auto text = read_file(data() / "launcher.json");
        return text ? *text : std::string("<none>");
    }
    home::Config config() const { return home::load_config(data()); }
};

}  // namespace mv::launcher::testing
