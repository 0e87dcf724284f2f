#pragma once
// Starting the launcher when the user logs in. Called by the settings command on the thread that
// delivers commands (the window's event loop), one call at a time.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"

namespace mv::platform {

class StartupEntry {
public:
    virtual ~StartupEntry() = default;
    // Makes the session start `executable` at log-in (replacing an earlier entry).
    virtual Status enable(const std::filesystem::path& executable) = 0;
    // Removes the entry; a missing entry is fine.
    virtual Status disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

// The system's entry: the Run key on Windows, an XDG autostart file on Linux.
std::shared_ptr<StartupEntry> system_startup_entry(EnvReader env);

#ifdef _WIN32

// The value "Marvolt" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run, holding the executable's
// full path in double quotes, written and read only through the system's registry tool `reg.exe` (run
// without a window, its output captured). A failing add or delete gives "Could not update startup
// settings: {}" with the tool's error output.
class RunKeyStartupEntry final : public StartupEntry {
public:
    // `reg_exe` is the tool to run; tests hand in their own.
    explicit RunKeyStartupEntry(std::filesystem::path reg_exe = "reg.exe");
    Status enable(const std::filesystem::path& executable) override;
    Status disable() override;
    Result<bool> is_enabled() override;

private:
    std::filesystem::path reg_exe_;
};

inline constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Marvolt";

// A program's output: its exit code and what it wrote to standard output and standard error.
struct CapturedRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};
// Runs `program` with `args` without a window and without input, and waits for its end.
Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

#else

// An XDG autostart file "marvolt.desktop" in `$XDG_CONFIG_HOME/autostart` (else `~/.config/autostart`);
// the folder is found afresh at every call.
class XdgAutostartEntry final : public StartupEntry {
public:
    explicit XdgAutostartEntry(EnvReader env);
    Status enable(const std::filesystem::path& executable) override;
    Status disable() override;
    Result<bool> is_enabled() override;

    Result<std::filesystem::path> file() const;

private:
    EnvReader env_;
};

// One argument of an Exec line, quoted so that the session runs exactly that argument.
std::string desktop_exec_argument(std::string_view arg);

// The whole desktop file that starts `executable`; fails when the path is not UTF-8, which desktop files
// must be.
Result<std::string> autostart_file_text(const std::filesystem::path& executable);

#endif

}  // namespace mv::platform
