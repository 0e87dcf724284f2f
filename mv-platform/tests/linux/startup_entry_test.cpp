/*
 * Tests the Linux autostart desktop file: how a launcher path is quoted into the Exec line, that
 * the session reads exactly that path back, that paths a desktop file cannot hold are refused, and
 * the enable, query and disable cycle of the entry. session_argv checks round trips by parsing the
 * generated text with GLib's key-file loader and shell word splitter, instead of comparing strings
 * alone. Entries get their folders from fixed_env maps pointing into a TempDir, so no test reads
 * the real user configuration.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include "mv/platform/startup_entry.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

using testing::read_text;
using testing::TempDir;

// Reads an Exec line back the way the desktop session does: the key-file string escapes, then the
// "%%" field code, then the shell-like word splitting.
std::vector<std::string> session_argv(const std::string& desktop_file_text) {
    std::vector<std::string> out;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    // On failure GLib sets error, which is freed with the key file before the empty result is
    // returned.
    if (!g_key_file_load_from_data(file, desktop_file_text.data(), desktop_file_text.size(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        g_key_file_free(file);
        return out;
    }
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    // An absent Exec key becomes an empty line, which g_shell_parse_argv rejects as empty text, so
    // the test fails instead of dereferencing null.
    std::string line = exec ? exec : "";
    g_free(exec);
    g_key_file_free(file);
    // Each "%%" collapses to one "%": erase drops the first sign and ++at steps over the one left,
    // so "%%%%" becomes "%%" and not "%".
    for (std::size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, &error)) {
        ADD_FAILURE() << error->message << " in " << line;
        g_error_free(error);
        return out;
    }
    for (gint i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    g_strfreev(argv);
    return out;
}

TEST(AutostartFile, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        std::string arg;
        std::string exec;
    };
    // Each expected value is raw key-file text, so key-file escaping doubles every backslash of
    // the Exec quoting: a backslash in the path becomes "\\" inside the quotes and "\\\\" in the
    // file, while '%' is doubled.
    const Case cases[] = {
        {"/opt/marvolt/MarvoltLauncher", R"("/opt/marvolt/MarvoltLauncher")"},
        {"/home/a b/launcher", R"("/home/a b/launcher")"},
        {R"(/x/"q"/l)", R"("/x/\\"q\\"/l")"},
        {"/x/$HOME/`id`/l", R"("/x/\\$HOME/\\`id\\`/l")"},
        {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
        {"/x/100%/l", R"("/x/100%%/l")"},
        {"/x/new\nline", R"("/x/new\nline")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.arg), c.exec) << c.arg;
}

TEST(AutostartFile, TheSessionRunsExactlyThePath) {
    // Each path mixes characters that the key-file, field-code and shell layers treat specially;
    // each must come back as one argument equal to the path.
    const std::string paths[] = {
        "/opt/marvolt/MarvoltLauncher",
        "/home/a b/Marvolt Launcher",
        R"(/h/it's "quoted"/$HOME/`id`/back\slash/100%/a;b&c|d/ünï/l)",
        "/h/tab\tand\nnewline/l",
    };
    for (const auto& path : paths) {
        auto text = autostart_file_text(path);
        ASSERT_TRUE(text) << path;
        EXPECT_EQ(session_argv(*text), std::vector<std::string>{path}) << *text;
    }
}

TEST(AutostartFile, RefusesPathsADesktopFileCannotHold) {
    // A byte sequence that is not UTF-8 and a control character both make autostart_file_text
    // return nothing.
    EXPECT_FALSE(autostart_file_text(std::string("/x/\xff\xfe/l")));
    EXPECT_FALSE(autostart_file_text(std::string("/x/bell\x07/l")));
}

TEST(XdgAutostartEntry, EnableQueryDisable) {
    TempDir dir;
    XdgAutostartEntry entry(
        fixed_env({{"XDG_CONFIG_HOME", (dir / "config").string()}, {"HOME", (dir / "home").string()}}));
    // With XDG_CONFIG_HOME set, the file sits under it and not under HOME.
    const auto file = dir / "config/autostart/marvolt.desktop";
    EXPECT_EQ(entry.file().value(), file);

    EXPECT_FALSE(entry.is_enabled().value());
    ASSERT_TRUE(entry.disable()) << "removing a missing entry is fine";

    ASSERT_TRUE(entry.enable("/opt/Marvolt Launcher/MarvoltLauncher"));
    EXPECT_TRUE(entry.is_enabled().value());
    EXPECT_EQ(read_text(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Marvolt\n"
              "Exec=\"/opt/Marvolt Launcher/MarvoltLauncher\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");

    // Enabling again rewrites the file in place; a folder holding one entry shows no temporary
    // file was left beside it.
    ASSERT_TRUE(entry.enable("/opt/other/MarvoltLauncher"));
    EXPECT_EQ(session_argv(read_text(file)), std::vector<std::string>{"/opt/other/MarvoltLauncher"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
        << "no temporary file left";

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(entry.is_enabled().value());
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A relative XDG_CONFIG_HOME counts as unset, so the folder falls back to HOME/.config.
TEST(XdgAutostartEntry, FindsItsFolderFromTheEnvironment) {
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> env;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/autostart/marvolt.desktop"},
        {"HOME", {{"HOME", "/h"}}, "/h/.config/autostart/marvolt.desktop"},
        {"relative XDG_CONFIG_HOME ignored",
         {{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}},
         "/h/.config/autostart/marvolt.desktop"},
    };
    for (const auto& c : cases) EXPECT_EQ(XdgAutostartEntry(fixed_env(c.env)).file().value(), c.expected) << c.what;
}

}  // namespace
}  // namespace mv::platform
