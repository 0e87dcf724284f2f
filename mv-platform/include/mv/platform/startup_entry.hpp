#pragma once
// Starting the launcher when the user logs in.

#include <filesystem>
#include <string>
#include <string_view>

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

// An XDG autostart file "marvolt.desktop" in `$XDG_CONFIG_HOME/autostart` (else `~/.config/autostart`);
// the folder is found afresh at every call.
class XdgAutostartEntry final : public StartupEntry {
public:
    explicit XdgAutostartEntry(EnvReader env = process_env());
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

}  // namespace mv::platform
