// The demo game of the local world: a small stand-in for the game client that the world packs into its
// signed game release as "Marvolt.exe". It shows a window with its name and the arguments and Marvolt
// variables it was started with for a few seconds (or prints them when there is no display), then exits
// with the code the world baked into the release.
//
// demo-game.json beside the executable: {"name": text, "exit_code": 0..255, "seconds": 1..600}; missing
// members keep their defaults. MV_DEMO_GAME_LOG names a file that gets one line per run (the arguments),
// and MV_DEMO_GAME_SHOT a PNG file that gets a picture of the window, for the end-to-end tests.

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

struct Settings {
    std::string name = "Marvolt (demo game)";
    int exit_code = 0;
    int seconds = 4;
};

Settings read_settings() {
    Settings s;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return s;
    std::ifstream in(self.parent_path() / "demo-game.json", std::ios::binary);
    if (!in) return s;
    const auto doc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!doc.is_object()) return s;
    if (auto it = doc.find("name"); it != doc.end() && it->is_string()) s.name = it->get<std::string>();
    if (auto it = doc.find("exit_code"); it != doc.end() && it->is_number_integer())
        s.exit_code = std::clamp(it->get<int>(), 0, 255);
    if (auto it = doc.find("seconds"); it != doc.end() && it->is_number_integer())
        s.seconds = std::clamp(it->get<int>(), 1, 600);
    return s;
}

std::string quoted_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += '"' + a + '"';
    }
    return out;
}

// What the game was given: its arguments and the launcher's variables, then how it will end.
std::string details(const Settings& s, const std::vector<std::string>& args) {
    std::string text = "arguments: " + (args.empty() ? std::string("(none)") : quoted_args(args)) + "\n\n";
    for (const char* name : {"MARVOLT_HOME", "MARVOLT_DATA_DIR", "MARVOLT_AUTH_DIR", "MARVOLT_WIDTH", "MARVOLT_HEIGHT",
                             "MARVOLT_FULLSCREEN", "MARVOLT_SERVER_NAME", "MIREVANE_MS_CLIENT_ID"}) {
        if (const char* v = std::getenv(name)) text += std::string(name) + "=" + v + "\n";
    }
    text += "\nexit code " + std::to_string(s.exit_code) + " in " + std::to_string(s.seconds) + " s";
    return text;
}

void append_log(const std::vector<std::string>& args) {
    const char* path = std::getenv("MV_DEMO_GAME_LOG");
    if (!path || !*path) return;
    std::ofstream out(path, std::ios::app);
    out << "pid " << ::getpid() << " args " << quoted_args(args) << '\n';
}

struct Window {
    Settings settings;
    GtkWidget* window = nullptr;
    bool shot_taken = false;
};

// After the first frame has been drawn: the picture for the tests.
gboolean take_shot(gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* path = std::getenv("MV_DEMO_GAME_SHOT");
    if (w->shot_taken || !path || !*path) return G_SOURCE_REMOVE;
    w->shot_taken = true;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return G_SOURCE_REMOVE;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (pixbuf) {
        gdk_pixbuf_save(pixbuf, path, "png", nullptr, nullptr);
        g_object_unref(pixbuf);
    }
    return G_SOURCE_REMOVE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    g_timeout_add(300, take_shot, data);
    return FALSE;
}

gboolean quit_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void show_window(Window& w, const std::string& details) {
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), w.settings.name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), 640, 360);
    gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(box, 32);
    gtk_widget_set_margin_end(box, 32);
    char* name = g_markup_escape_text(w.settings.name.c_str(), -1);
    const std::string title = std::string("<span size='xx-large' weight='bold'>") + name + "</span>";
    g_free(name);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), title.c_str());
    GtkWidget* body = gtk_label_new(details.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
    gtk_label_set_xalign(GTK_LABEL(body), 0.0f);
    gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), body, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);
    g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_after(w.window, "draw", G_CALLBACK(on_draw), &w);
    gtk_widget_show_all(w.window);
    g_timeout_add_seconds(static_cast<guint>(w.settings.seconds), quit_loop, nullptr);
    gtk_main();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Window w{.settings = read_settings()};
    const std::string text = details(w.settings, args);
    std::printf("%s\n\n%s\n", w.settings.name.c_str(), text.c_str());
    std::fflush(stdout);
    append_log(args);
    if (gtk_init_check(&argc, &argv)) {
        show_window(w, text);
    } else {
        ::sleep(static_cast<unsigned>(w.settings.seconds));
    }
    return w.settings.exit_code;
}
