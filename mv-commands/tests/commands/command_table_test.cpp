// The dispatcher's runners: whatever a handler or its job does, the call gets exactly one answer.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "recorder.hpp"
#include "mv/commands/command_table.hpp"

using namespace mv::commands;
using mv::Json;
using mv::Result;
using mv::commands::testing::Recorder;
using mv::commands::testing::seen;

namespace {

// Counter the test application manages; jobs take a shared pointer to it, so it stays alive on the
// worker.
struct TableCounter {
    int calls = 0;
};
// Never managed by any test, so a handler that needs it must get the missing-state answer.
struct TableNeverManaged {};

using TableCtx = CommandContext<TableCounter>;
using MoreCtx = CommandContext<TableCounter, TableNeverManaged>;

Result<Json> h_succeeds(const TableCtx& c, const CommandArgs& args) {
    const std::string id = TRY(args.string("id"));
    ++c.get<TableCounter>().calls;
    return Json(id);
}
// A failure returned as a value is answered with its message after ERR.
Result<Json> h_fails(const TableCtx&, const CommandArgs&) { return mv::fail(std::string("no disk")); }
// A std::exception thrown by a sync handler is caught, and its message appears after the command
// name.
Result<Json> h_throws(const TableCtx&, const CommandArgs&) { throw std::runtime_error("boom"); }
Result<Json> h_needs_more(const MoreCtx&, const CommandArgs&) { return Json(1); }

// The error's context comes before its message in the answer, as in "ERR writing x: disk full".
Result<CommandJob> h_job_fails(const TableCtx&, const CommandArgs&) {
    return CommandJob([]() -> Result<Json> { return std::unexpected(mv::Error("disk full").context("writing x")); });
}
Result<CommandJob> h_job_throws(const TableCtx&, const CommandArgs&) {
    return CommandJob([]() -> Result<Json> { throw std::runtime_error("boom \"x\""); });
}
// Throws an int while the job is being prepared, before any job exists.
Result<CommandJob> h_prepare_throws(const TableCtx&, const CommandArgs&) { throw 42; }
Result<CommandJob> h_needs_more_job(const MoreCtx&, const CommandArgs&) {
    return CommandJob([]() -> Result<Json> { return Json(1); });
}
Result<CommandJob> h_job_succeeds(const TableCtx& c, const CommandArgs&) {
    return CommandJob([counter = c.shared<TableCounter>()]() -> Result<Json> { return Json(++counter->calls); });
}

// Replies twice from another thread; the runner must pass on only the first reply.
Result<CommandWait> h_replies_twice(const TableCtx&, const CommandArgs&) {
    return CommandWait([](CommandReply reply) {
        std::thread([reply] {
            reply(Json("late"));
            reply(Json("again"));
        }).detach();
    });
}
// Drops the reply without calling it; the runner still has to answer with the unfinished message.
Result<CommandWait> h_drops_reply(const TableCtx&, const CommandArgs&) {
    return CommandWait([](CommandReply) {});
}

constexpr std::string_view kTableUnfinished = "The work did not finish.";

// Runs one entry and waits up to ten seconds for a first answer. It returns that answer as text,
// or the answer count when there is not exactly one.
std::string run_entry(const CommandEntry& entry, mv::webview::InvokePayload payload,
                      const std::shared_ptr<mv::webview::AppHandle>& app) {
    Recorder rec;
    run_command(entry,
                CommandRequest{.name = "t", .payload = std::move(payload), .responder = rec.responder(), .app = app});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 2 ms, so a runner that never answers ends the wait after ten seconds instead of
    // hanging.
    while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Room for a second answer, which must never come.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto answers = rec.all();
    if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
    return seen(answers[0]);
}

}  // namespace

TEST(CommandTable, EveryOutcomeIsAnsweredExactlyOnce) {
    struct Case {
        const char* what;
        CommandEntry entry;
        const char* args;
        const char* answer;
    };
    // Expected whenever a needed type is not managed; in both uses below the message names the
    // field `state`.
    const std::string missing =
        "ERR state not managed for field `state` on command `t`. You must call `.manage()` before using this command";
    const Case cases[] = {
        {"succeeds", sync_command<h_succeeds>("t"), R"({"id":"a"})", "\"a\""},
        {"argument error", sync_command<h_succeeds>("t"), "{}",
         "ERR invalid args `id` for command `t`: command t missing required key id"},
        {"fails", sync_command<h_fails>("t"), "{}", "ERR no disk"},
        {"throws", sync_command<h_throws>("t"), "{}", "ERR command `t` failed: boom"},
        {"missing state", sync_command<h_needs_more>("t"), "{}", missing.c_str()},
        {"job succeeds", job_command<h_job_succeeds>("t", kTableUnfinished), "{}", "1"},
        {"job fails", job_command<h_job_fails>("t", kTableUnfinished), "{}", "ERR writing x: disk full"},
        {"job throws", job_command<h_job_throws>("t", kTableUnfinished), "{}", "ERR The work did not finish."},
        {"handler of a job throws", job_command<h_prepare_throws>("t", kTableUnfinished), "{}",
         "ERR The work did not finish."},
        {"job of missing state", job_command<h_needs_more_job>("t", kTableUnfinished), "{}", missing.c_str()},
        {"reply twice", wait_command<h_replies_twice>("t", kTableUnfinished), "{}", "\"late\""},
        {"reply dropped", wait_command<h_drops_reply>("t", kTableUnfinished), "{}", "ERR The work did not finish."},
    };
    // Each case gets a fresh application that manages only a counter, so calls from one case never
    // reach another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = std::make_shared<mv::webview::AppHandle>();
        app->state().manage(std::make_shared<TableCounter>());
        // As the cases show, values appear as JSON text such as "a" or 1, and failures start with
        // ERR.
        EXPECT_EQ(run_entry(c.entry, mv::parse_json(c.args).value(), app), c.answer);
    }
}

// Numbered jobs report like runtime tasks: a throwing job panics with its message quoted and
// escaped, and a throw while preparing the job reads as a cancelled task.
TEST(CommandTable, NumberedJobsAnswerLikeARuntimeTask) {
    auto app = std::make_shared<mv::webview::AppHandle>();
    app->state().manage(std::make_shared<TableCounter>());
    const std::string answer = run_entry(numbered_job_command<h_job_throws>("t"), Json::object(), app);
    EXPECT_TRUE(std::regex_match(answer, std::regex(R"(ERR task [0-9]+ panicked with message "boom \\"x\\"")")))
        << answer;
    EXPECT_TRUE(std::regex_match(run_entry(numbered_job_command<h_prepare_throws>("t"), Json::object(), app),
                                 std::regex("ERR task [0-9]+ was cancelled")));
}

// A null application manages nothing, so even a handler that needs only the counter gets the
// missing-state answer.
TEST(CommandTable, WithoutAnApplicationEveryNamedStateIsMissing) {
    EXPECT_EQ(run_entry(sync_command<h_succeeds>("t"), mv::parse_json(R"({"id":"a"})").value(), nullptr),
              "ERR state not managed for field `state` on command `t`. You must call `.manage()` before using this "
              "command");
}
