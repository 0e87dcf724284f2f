/*
 * Builds a self-contained friends environment for each test: a fresh temporary root with data, key
 * and home folders, two loopback fake servers, and a FriendsContext wired to them. The context
 * reads configuration, time and link calls through shared pointers that the world also holds. So a
 * test can edit config, advance the clock or inspect links, and the next friends call sees the
 * change. Helpers count recorded requests, read the stored session token and turn results into
 * strings a test can compare.
 */
#pragma once
// A friends world for tests: its own folders, shared state and protector, a fake friends service and
// content server on loopback, and a clock the test moves.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mv/fakes/server.hpp"
#include "mv/friends/session.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::friends::testing {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::RecordedRequest;
using fakes::Reply;

// An offline profile keeps its user name and false in the last field; online() leaves the user
// name empty and sets true.
inline home::Profile offline(std::string name, std::string username) {
    return {std::move(name), "", std::move(username), false};
}
inline home::Profile online(std::string name) { return {std::move(name), "", "", true}; }

struct LinkCall {
    std::string token;
    std::uint64_t generation;
};

struct FriendsWorld {
    fs::path root;
    FakeServer friends;
    FakeServer content;
    fs::path data_path;
    // The launcher's configuration as the friends commands read it; a test may change it between calls.
    std::shared_ptr<home::Config> config;
    std::shared_ptr<FriendsSession> session = std::make_shared<FriendsSession>();
    std::shared_ptr<platform::DataProtector> protector;
    // Shared so that the context's now() lambda reads whatever advance() has set; it starts one
    // hour past the clock's zero point.
    std::shared_ptr<std::chrono::steady_clock::time_point> clock =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                                std::chrono::hours(1));
    // Connects may run on several threads at once, so link calls are appended under this mutex.
    std::shared_ptr<std::mutex> links_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<LinkCall>> links = std::make_shared<std::vector<LinkCall>>();
    FriendsContext context;

    explicit FriendsWorld(home::Config config = {}, auth::AuthEndpoints auth_endpoints = {}) {
        char tmpl[] = "/tmp/mv-friends-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "data");
        protector = std::make_shared<platform::UserKeyProtector>(root / "key" / "protect.key");
        data_path = root / "data";
        this->config = std::make_shared<home::Config>(std::move(config));
        context.data_path = data_path;
        // Returns a copy of the current config on each call, so an edit made through config
        // between calls reaches the next command.
        context.config_snapshot = [c = this->config] { return *c; };
        context.session = session;
        context.protector = protector;
        context.home_dir = root / "home";
        context.services = FriendsServices::on_base(friends.base(), content.base(), std::move(auth_endpoints));
        context.now = [c = clock] { return *c; };
        context.start_link = [m = links_mutex, l = links](const FriendsContext&, std::string token, std::uint64_t g) {
            std::lock_guard lock(*m);
            l->push_back({std::move(token), g});
        };
    }
    ~FriendsWorld() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Registration answers token-1, token-2, ... with a profile named as the request's name.
    void serve_identity() {
        auto counter = std::make_shared<int>(0);
        // The handler captures a shared counter, so the world's first registration answers token-1
        // and the next token-2. The request's name is echoed back as compact JSON.
        friends.on("POST", "/api/friends/identity", [counter](const RecordedRequest& r) {
            const auto body = parse_json(r.body).value();
            const std::string token = "token-" + std::to_string(++*counter);
            return Reply::json(R"({"ok":true,"sessionToken":")" + token + R"(","profile":{"uuid":"u-1","name":)" +
                               to_compact_json(body["name"]) + "}}");
        });
        // Revokes of replaced or ended tokens succeed with an empty 204.
        friends.on("DELETE", "/api/friends/session", Reply::empty(204));
    }

    std::size_t count(std::string_view method, std::string_view path) const {
        return friends.requests(method, path).size();
    }
    // Locks the session and reads its token; the result is empty when none is stored.
    std::optional<std::string> token() { return (*session->lock())->token; }
    void advance(std::chrono::seconds s) { *clock += s; }
};

// Gives one comparable string: the compact JSON on success, otherwise ERR followed by the error's
// display text.
inline std::string outcome(const Result<Json>& r) { return r ? to_compact_json(*r) : "ERR " + r.error().display(); }
inline std::string outcome(const Status& r) { return r ? "ok" : "ERR " + r.error().display(); }

}  // namespace mv::friends::testing
