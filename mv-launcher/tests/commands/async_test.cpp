/*
 * Tests spawn_command, which runs a command's prepare step and then its job on the runtime and
 * answers the request through its responder. Argument errors from prepare are answered without
 * running the job. A job value is answered as JSON, an error as "ERR " with its context, and a
 * throw from either step as the fixed unfinished message. Each request is answered once, even when
 * the job answers for itself. Requests run concurrently, so answers arrive in the order the jobs
 * finish. Recorder collects the answers, and wait_for_answers polls it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "fixture.hpp"
#include "mv/commands/args.hpp"
#include "mv/commands/async_command.hpp"

using namespace mv::launcher;
using mv::Json;
using mv::commands::CommandRequest;
using mv::commands::testing::Recorder;
using mv::commands::testing::seen;
using mv::launcher::testing::Launcher;

namespace {

// Passed to every spawn_command, and seen as "ERR The request did not finish." when prepare or the
// job throws.
constexpr const char* kUnfinished = "The request did not finish.";

// A test command: reads `id` on a worker, then its job waits for `release` before answering the id.
mv::commands::CommandPrepare echo_after(std::shared_future<void> release, std::atomic<int>* jobs_run = nullptr) {
    // The prepare step reads id. If that fails, TRY returns the error before any job is built. The
    // job counts itself, then blocks on release, so a test controls when each answer is produced.
    return [release, jobs_run](const CommandRequest& r) -> mv::Result<mv::commands::CommandJob> {
        std::string id = TRY(mv::commands::CommandArgs(r.payload, "echo").string("id"));
        return mv::commands::CommandJob([release, jobs_run, id]() -> mv::Result<Json> {
            if (jobs_run) ++*jobs_run;
            release.wait();
            return Json(id);
        });
    };
}

// Polls every 2 ms until at least n answers exist. It returns false after 10 seconds, so a missing
// answer fails the test instead of hanging it.
bool wait_for_answers(const Recorder& rec, std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rec.all().size() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// The second request is released first and answered first, which shows the two jobs run at the
// same time rather than in spawn order. The ids come back as JSON strings.
TEST(AsyncCommand, TwoCallsAnsweredInReverseOrder) {
    Launcher l;
    mv::Runtime runtime;
    Recorder rec;
    std::promise<void> release_first, release_second;
    mv::commands::spawn_command(runtime, l.request("echo", mv::parse_json(R"({"id":"first"})").value(), rec),
                                echo_after(release_first.get_future().share()), kUnfinished);
    mv::commands::spawn_command(runtime, l.request("echo", mv::parse_json(R"({"id":"second"})").value(), rec),
                                echo_after(release_second.get_future().share()), kUnfinished);
    release_second.set_value();
    ASSERT_TRUE(wait_for_answers(rec, 1));
    release_first.set_value();
    ASSERT_TRUE(wait_for_answers(rec, 2));
    auto answers = rec.all();
    EXPECT_EQ(seen(answers[0]), "\"second\"");
    EXPECT_EQ(seen(answers[1]), "\"first\"");
}

// A raw bytes payload cannot give a keyed id, so prepare fails, and its error names the key, the
// command and the payload kind. The job is never built, so jobs_run stays 0 and the never-set
// promise is never waited on.
TEST(AsyncCommand, ArgumentErrorIsAnsweredWithoutRunningTheJob) {
    Launcher l;
    mv::Runtime runtime;
    Recorder rec;
    std::atomic<int> jobs_run = 0;
    std::promise<void> never;
    mv::commands::spawn_command(runtime, l.request("echo", mv::webview::RawPayload{"b"}, rec),
                                echo_after(never.get_future().share(), &jobs_run), kUnfinished);
    ASSERT_TRUE(wait_for_answers(rec, 1));
    EXPECT_EQ(seen(rec.all()[0]),
              "ERR invalid args `id` for command `echo`: command echo expected a value for key id but the IPC call "
              "used a bytes payload");
    EXPECT_EQ(jobs_run.load(), 0);
}

TEST(AsyncCommand, EveryOutcomeIsAnsweredExactlyOnce) {
    struct Case {
        const char* what;
        mv::commands::CommandPrepare prepare;
        const char* answer;
    };
    Case cases[] = {
        {"value",
         [](const CommandRequest&) -> mv::Result<mv::commands::CommandJob> {
             return mv::commands::CommandJob([]() -> mv::Result<Json> { return Json::parse("[1,{\"a\":null}]"); });
         },
         "[1,{\"a\":null}]"},
        {"no value",
         [](const CommandRequest&) -> mv::Result<mv::commands::CommandJob> {
             return mv::commands::CommandJob([]() -> mv::Result<Json> { return Json(); });
         },
         "null"},
        {"job error",
         [](const CommandRequest&) -> mv::Result<mv::commands::CommandJob> {
             return mv::commands::CommandJob(
                 []() -> mv::Result<Json> { return std::unexpected(mv::Error("disk full").context("writing x")); });
         },
         "ERR writing x: disk full"},
        {"job throws",
         [](const CommandRequest&) -> mv::Result<mv::commands::CommandJob> {
             return mv::commands::CommandJob([]() -> mv::Result<Json> { throw std::runtime_error("boom"); });
         },
         "ERR The request did not finish."},
        {"prepare throws", [](const CommandRequest&) -> mv::Result<mv::commands::CommandJob> { throw 42; },
         "ERR The request did not finish."},
        {"job answers itself too",
         [](const CommandRequest& r) -> mv::Result<mv::commands::CommandJob> {
             auto responder = r.responder;
             return mv::commands::CommandJob([responder]() -> mv::Result<Json> {
                 responder->respond(mv::webview::InvokeAnswer::ok("1"));
                 return Json(2);
             });
         },
         "1"},
    };
    Launcher l;
    mv::Runtime runtime;
    // One recorder per case keeps each request's answers apart.
    std::vector<Recorder> recs(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        mv::commands::spawn_command(runtime, l.request("t", Json::object(), recs[i]), std::move(cases[i].prepare),
                                    kUnfinished);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(wait_for_answers(recs[i], 1));
    }
    // A short pause gives any second answer time to arrive before the check that each recorder
    // holds exactly one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(recs[i].all().size(), 1u);
        EXPECT_EQ(seen(recs[i].all()[0]), cases[i].answer);
    }
}
