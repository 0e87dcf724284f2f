/*
 * Tests the command layer: a Responder answers at most once across threads, deliver_command
 * answers unclaimed commands itself, and app state is registered once per type and found by type.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mv/webview/command.hpp"

using mv::webview::CommandRequest;
using mv::webview::InvokeAnswer;
using mv::webview::Responder;

namespace {

// Hands out responders that record each answer in a shared list, so the test can still read them
// after the request has been moved into deliver_command.
struct Recorder {
    std::shared_ptr<std::vector<InvokeAnswer>> answers = std::make_shared<std::vector<InvokeAnswer>>();
    std::shared_ptr<Responder> responder() {
        return std::make_shared<Responder>([a = answers](InvokeAnswer x) { a->push_back(std::move(x)); });
    }
};

struct Counter {
    int n = 0;
};

}  // namespace

// Eight threads race to respond. Only one respond call returns true, the callback runs once, and
// answered() then reports true.
TEST(Responder, AnswersOnceWhateverTheNumberOfThreads) {
    std::atomic<int> calls = 0;
    Responder responder([&](InvokeAnswer) { ++calls; });
    std::atomic<int> wins = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (responder.respond(InvokeAnswer::ok("null"))) ++wins;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(wins.load(), 1);
    EXPECT_TRUE(responder.answered());
}

TEST(Channel, UnknownNameIsAnsweredByTheChannel) {
    Recorder rec;
    CommandRequest req{.name = "nope", .responder = rec.responder()};
    // The handler returns false to say it did not take the command, so deliver_command answers
    // with an error naming it.
    mv::webview::deliver_command([](CommandRequest&) { return false; }, std::move(req));
    ASSERT_EQ(rec.answers->size(), 1u);
    EXPECT_EQ(rec.answers->front(), InvokeAnswer::err("Command nope not found"));
}

TEST(Channel, TakenCallIsLeftToTheHandler) {
    Recorder rec;
    CommandRequest req{.name = "x", .responder = rec.responder()};
    // When the handler returns true, the channel adds no answer of its own; the handler's first
    // answer is the only one recorded.
    mv::webview::deliver_command(
        [](CommandRequest& r) {
            mv::webview::respond_to_invoke(r, InvokeAnswer::ok("1"));
            // A second answer from a buggy path must not reach the page.
            EXPECT_FALSE(mv::webview::respond_to_invoke(r, InvokeAnswer::ok("2")));
            return true;
        },
        std::move(req));
    ASSERT_EQ(rec.answers->size(), 1u);
    EXPECT_EQ(rec.answers->front(), InvokeAnswer::ok("1"));
}

TEST(ManagedState, RegisteredOnceAndFoundByType) {
    auto app = std::make_shared<mv::webview::AppHandle>();
    auto first = std::make_shared<Counter>(Counter{1});
    // manage keeps the first object of a type and refuses later ones, and try_get returns null for
    // a type never managed.
    EXPECT_TRUE(app->state().manage(first));
    EXPECT_FALSE(app->state().manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_EQ(app->state().try_get<Counter>()->n, 1);
    EXPECT_EQ(app->state().try_get<std::string>(), nullptr);

    CommandRequest req{.name = "bootstrap", .app = app};
    // request_state gives back the managed pointer itself. For an unmanaged type it gives the
    // error text built from the field and command names.
    EXPECT_EQ(mv::webview::request_state<Counter>(req, "state", "bootstrap").value().get(), first.get());
    auto missing = mv::webview::request_state<std::string>(req, "state", "bootstrap");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(),
              "state not managed for field `state` on command `bootstrap`. You must call `.manage()` before "
              "using this command");
}
