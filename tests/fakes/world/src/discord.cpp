// A Discord client for the launcher's presence: the socket Discord listens on, and a line for every
// presence the launcher sets or clears.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "mv/fakes/discord.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

// Whether something answers on the socket (a running Discord, or another world).
bool answers(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// The folder the launcher looks in first: the same rule as its own.
fs::path launcher_socket_dir() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return "/tmp";
}

std::string describe(const fakes::FakeFrame& frame) {
    const auto doc = parse_json(frame.payload, {.refuse_duplicates = false});
    if (!doc || !doc->is_object() || !doc->contains("cmd") || (*doc)["cmd"] != "SET_ACTIVITY") return {};
    const Json& args = (*doc)["args"];
    if (!args.is_object() || !args.contains("activity") || args["activity"].is_null()) return "presence cleared";
    const Json& a = args["activity"];
    auto text = [&](const char* key) {
        return a.is_object() && a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : std::string();
    };
    return fmt::format("presence \"{}\" · \"{}\"", text("details"), text("state"));
}

}  // namespace

struct DiscordStandIn::Impl {
    std::unique_ptr<fakes::FakeDiscord> discord;
    fs::path socket;
    std::atomic<bool> stopping{false};
    std::thread reporter;
};

DiscordStandIn::DiscordStandIn(const fs::path& dir) : impl_(std::make_unique<Impl>()) {
    const fs::path folder = dir.empty() ? launcher_socket_dir() : dir;
    for (int n = 0; n < 10 && !impl_->discord; ++n) {
        const fs::path path = folder / fmt::format("discord-ipc-{}", n);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            // A socket nobody answers on is a leftover; only the world's own folder is cleaned.
            if (dir.empty() || answers(path)) continue;
            fs::remove(path, ec);
        }
        try {
            impl_->discord = std::make_unique<fakes::FakeDiscord>(path);
            impl_->socket = path;
        } catch (const std::exception&) {}
    }
    if (!impl_->discord) {
        say(fmt::format("discord: no free socket in {}", folder.string()));
        return;
    }
    impl_->reporter = std::thread([impl = impl_.get()] {
        std::size_t seen = 0;
        while (!impl->stopping) {
            const auto frames = impl->discord->frames();
            for (; seen < frames.size(); ++seen) {
                if (frames[seen].opcode == discord::kOpHandshake) say("discord: the launcher connected");
                if (auto line = describe(frames[seen]); !line.empty()) say("discord: " + line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
}

DiscordStandIn::~DiscordStandIn() {
    impl_->stopping = true;
    if (impl_->reporter.joinable()) impl_->reporter.join();
}

fs::path DiscordStandIn::socket() const { return impl_->socket; }

}  // namespace mv::world
