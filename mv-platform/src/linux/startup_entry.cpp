/*
 * Manages a per-user autostart desktop entry, a file named marvolt.desktop in the "autostart"
 * folder of the user's config directory. autostart_file_text checks the executable path and builds
 * the entry text, using desktop_exec_argument to quote the path on the Exec line.
 * XdgAutostartEntry works out the file's location again on each call from its stored environment
 * reader. enable creates the folder and then writes the file atomically with mode 0644, disable
 * unlinks it, and is_enabled stats it.
 */
#include "mv/platform/startup_entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mv/common/files.hpp"
#include "sys_error.hpp"
#include "utf8_check.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAutostartFileName = "marvolt.desktop";

// Newline, tab and carriage return pass because desktop_exec_argument escapes them; any other C0
// control character or DEL cannot be written.
bool unwritable_control(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7F;
}

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
    // Two layers, applied in this order: the Exec quoting (double quotes; " ` $ \ escaped inside them),
    // then the escapes of every string value (\\ \n \t \r). A literal backslash thus ends up as four.
    std::string quoted = "\"";
    // Example: the argument a"b becomes "a\"b" after this pass, and "a\\"b" after the next one.
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    // The second pass also runs over the outer quotes, which pass through unchanged; a % in the
    // path, as in 50%, becomes 50%%.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // A lone % would start a field code that the session replaces.
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

Result<std::string> autostart_file_text(const fs::path& executable) {
    const std::string& path = executable.native();
    // On Linux native() is the path's raw bytes, so a name in another encoding is refused here,
    // before anything is written.
    if (!detail::is_utf8(path) || std::ranges::any_of(path, unwritable_control))
        return fail("the path {} cannot be written into a desktop entry", executable.string());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Marvolt\n"
           "Exec=" +
           desktop_exec_argument(path) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<StartupEntry> system_startup_entry(EnvReader env) {
    return std::make_shared<XdgAutostartEntry>(std::move(env));
}

XdgAutostartEntry::XdgAutostartEntry(EnvReader env) : env_(std::move(env)) {}

// Fails whenever user_config_dir fails, so enable, disable and is_enabled fail with it.
Result<fs::path> XdgAutostartEntry::file() const {
    auto config = TRY(user_config_dir(env_));
    return config / "autostart" / kAutostartFileName;
}

Status XdgAutostartEntry::enable(const fs::path& executable) {
    // The text is built before the path is resolved, so an unwritable executable path fails
    // without touching the disk.
    auto text = TRY(autostart_file_text(executable));
    auto target = TRY(file());
    // The autostart folder may not exist yet, so it is created before the write.
    if (auto made = create_dirs(target.parent_path()); !made)
        return std::unexpected(std::move(made).error().context("creating {}", target.parent_path().string()));
    if (auto written = write_file_atomic(target, text, 0644); !written)
        return std::unexpected(std::move(written).error().context("writing {}", target.string()));
    return {};
}

Status XdgAutostartEntry::disable() {
    auto target = TRY(file());
    // A missing file counts as already disabled, so calling disable twice succeeds.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(detail::sys_error(errno).context("removing {}", target.string()));
    return {};
}

Result<bool> XdgAutostartEntry::is_enabled() {
    auto target = TRY(file());
    struct stat st {};
    // Something at that path that is not a regular file, such as a folder, reports false rather
    // than an error.
    if (::stat(target.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    // ENOTDIR means a component of the path is a file, so no entry can exist there.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(detail::sys_error(errno).context("reading {}", target.string()));
}

}  // namespace mv::platform
