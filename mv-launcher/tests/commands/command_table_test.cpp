// The dispatcher's runners: whatever a handler or its job does, the call gets exactly one answer.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "fixture.hpp"
#include "mv/launcher/commands/command_table.hpp"

using namespace mv::launcher;
using mv::Json;
using mv::Result;
using mv::launcher::testing::Recorder;
using mv::launcher::testing::seen;

namespace {

// The one state type these runs manage; succeeds and job_succeeds raise calls, so a run that
// reaches the handler leaves a mark.
struct Counter {
    int calls = 0;
};
// No application here ever manages this type, so any handler whose context asks for it gets the
// "state not managed" answer instead of running.
struct NeverManaged {};

using Ctx = CommandContext<Counter>;

// By the table, a missing or mistyped "id" ends the call with the argument error, so the counter
// only moves after a good read; {"id":"a"} answers the JSON string "\"a\"".
Result<Json> succeeds(const Ctx& c, const CommandArgs& args) {
    const std::string id = TRY(args.string("id"));
    ++c.get<Counter>().calls;
    return Json(id);
}
// Returns an error value instead of throwing; the runner shows it as "ERR " followed by its text.
Result<Json> fails(const Ctx&, const CommandArgs&) { return mv::fail(std::string("no disk")); }
// The exception's text reaches the page inside "command `t` failed: ...".
Result<Json> throws(const Ctx&, const CommandArgs&) { throw std::runtime_error("boom"); }
// Its context also names NeverManaged, so the state check refuses the call before the body runs.
Result<Json> needs_more(const CommandContext<Counter, NeverManaged>&, const CommandArgs&) { return Json(1); }

// The error carries a context, and the expected answer "ERR writing x: disk full" puts the context
// in front of the message.
Result<CommandJob> job_fails(const Ctx&, const CommandArgs&) {
    return CommandJob([]() -> Result<Json> { return std::unexpected(mv::Error("disk full").context("writing x")); });
}
// The quotes in the message matter for the numbered runner, which echoes the message with its
// quotes escaped.
Result<CommandJob> job_throws(const Ctx&, const CommandArgs&) {
    return CommandJob([]() -> Result<Json> { throw std::runtime_error("boom \"x\""); });
}
// Throws an int, not an exception class, from the handler itself, before any job exists.
Result<CommandJob> prepare_throws(const Ctx&, const CommandArgs&) { throw 42; }
Result<CommandJob> needs_more_job(const CommandContext<Counter, NeverManaged>&, const CommandArgs&) {
    return CommandJob([]() -> Result<Json> { return Json(1); });
}
// The job keeps the shared Counter by pointer, so it still reaches the managed state when it runs
// later on another thread; each case starts with calls at 0, so the answer is 1.
Result<CommandJob> job_succeeds(const Ctx& c, const CommandArgs&) {
    return CommandJob([counter = c.shared<Counter>()]() -> Result<Json> { return Json(++counter->calls); });
}

// Replies twice from a detached thread; the table expects only "late", so a second reply on the
// same CommandReply never reaches the page.
Result<CommandWait> replies_twice(const Ctx&, const CommandArgs&) {
    return CommandWait([](CommandReply reply) {
        std::thread([reply] {
            reply(Json("late"));
            reply(Json("again"));
        }).detach();
    });
}
// Drops the reply without calling it; the expected answer is still exactly one, the unfinished
// text.
Result<CommandWait> drops_reply(const Ctx&, const CommandArgs&) {
    return CommandWait([](CommandReply) {});
}

// Given to job and wait commands; the page gets "ERR " plus this text when their work ends without
// a result.
constexpr std::string_view kUnfinished = "The work did not finish.";

// Waits up to 10 seconds for a first answer, then 20 ms more so that a late second answer is
// counted; any count other than one comes back as "<n answers>", which no expected string equals.
std::string run(const CommandEntry& entry, mv::webview::InvokePayload payload,
                const std::shared_ptr<mv::webview::AppHandle>& app) {
    Recorder rec;
    run_command(entry, CommandRequest{.name = "t", .payload = std::move(payload), .responder = rec.responder(),
                                      .app = app});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
    // Sync and job commands give the same text; for a job, the state check refuses the call before
    // any job is made.
    const std::string missing =
        "ERR state not managed for field `state` on command `t`. You must call `.manage()` before using this command";
    const Case cases[] = {
        {"succeeds", sync_command<succeeds>("t"), R"({"id":"a"})", "\"a\""},
        {"argument error", sync_command<succeeds>("t"), "{}",
         "ERR invalid args `id` for command `t`: command t missing required key id"},
        {"fails", sync_command<fails>("t"), "{}", "ERR no disk"},
        {"throws", sync_command<throws>("t"), "{}", "ERR command `t` failed: boom"},
        {"missing state", sync_command<needs_more>("t"), "{}", missing.c_str()},
        {"job succeeds", job_command<job_succeeds>("t", kUnfinished), "{}", "1"},
        {"job fails", job_command<job_fails>("t", kUnfinished), "{}", "ERR writing x: disk full"},
        {"job throws", job_command<job_throws>("t", kUnfinished), "{}", "ERR The work did not finish."},
        {"handler of a job throws", job_command<prepare_throws>("t", kUnfinished), "{}",
         "ERR The work did not finish."},
        {"job of missing state", job_command<needs_more_job>("t", kUnfinished), "{}", missing.c_str()},
        {"reply twice", wait_command<replies_twice>("t", kUnfinished), "{}", "\"late\""},
        {"reply dropped", wait_command<drops_reply>("t", kUnfinished), "{}", "ERR The work did not finish."},
    };
    // Each case gets a fresh application that manages only Counter, so counters start at 0 and
    // NeverManaged is always missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = std::make_shared<mv::webview::AppHandle>();
        app->state().manage(std::make_shared<Counter>());
        EXPECT_EQ(run(c.entry, mv::parse_json(c.args).value(), app), c.answer);
    }
}

// The numbered runner answers in another form: a job that throws reads as a panicked task with its
// number and its quoted message, so boom "x" becomes "boom \"x\"", and a throwing handler reads as
// a cancelled task.
TEST(CommandTable, NumberedJobsAnswerLikeARuntimeTask) {
    auto app = std::make_shared<mv::webview::AppHandle>();
    app->state().manage(std::make_shared<Counter>());
    const std::string answer = run(numbered_job_command<job_throws>("t"), Json::object(), app);
    EXPECT_TRUE(std::regex_match(answer, std::regex(R"(ERR task [0-9]+ panicked with message "boom \\"x\\"")")))
        << answer;
    EXPECT_TRUE(std::regex_match(run(numbered_job_command<prepare_throws>("t"), Json::object(), app),
                                 std::regex("ERR task [0-9]+ was cancelled")));
}

// With a null application, even Counter, which the other runs find, is reported as not managed.
TEST(CommandTable, WithoutAnApplicationEveryNamedStateIsMissing) {
    EXPECT_EQ(run(sync_command<succeeds>("t"), mv::parse_json(R"({"id":"a"})").value(), nullptr),
              "ERR state not managed for field `state` on command `t`. You must call `.manage()` before using this "
              "command");
}
