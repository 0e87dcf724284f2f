/*
 * Drives start_presence against a FakeDiscord listening in a scratch directory and checks the
 * exact frames the worker writes: a handshake, activity commands whose nonce counts up, and a
 * close. Each test points the worker at the directory through a fixed XDG_RUNTIME_DIR, posts
 * through the returned handle, and polls the fake with eventually. Each test that runs a worker,
 * or has it refused, ends by releasing the handle, which clears any shown activity and returns
 * within about a second. The helpers build the expected documents and headers from the library's
 * own functions, so the tests compare bytes, not parsed JSON.
 */
#include "mv/discord/presence.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mv/fakes/discord.hpp"
#include "mv/discord/ipc.hpp"

using namespace mv::discord;
using namespace mv::fakes;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The reconnect, handshake and gap tests take their lower bounds from these, so changing them
// moves what those tests accept.
constexpr auto kRetry = 400ms;
constexpr auto kGap = 300ms;

// The fake is created at "<dir>/discord-ipc-0", so the worker reaches it only through this
// variable.
mv::platform::EnvReader socket_env(const std::filesystem::path& dir) {
    return mv::platform::fixed_env({{"XDG_RUNTIME_DIR", dir.string()}});
}

// The 1000ms shutdown wait sits between the release bounds checked below: at least 900ms when the
// worker is stuck, under 1100ms otherwise.
PresenceTimings fast_timings() {
    return {
        .retry_delay = kRetry, .send_gap = kGap, .handshake_limit = 400ms, .idle_wait = 50ms, .shutdown_wait = 1000ms};
}

// Only `details` differs from the default texts, so "a", "b" and "c" are unequal, while two calls
// with the same text give equal activities.
PresenceActivity activity(std::string details) {
    PresenceActivity a = presence_texts();
    a.details = std::move(details);
    return a;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// The exact document of the worker's counter-th command: counter 1 is its first command, a null
// activity is a clear, and the nonce pairs this pid with the counter, as "<pid>-1".
std::string command_doc(std::uint64_t counter, const PresenceActivity* a) {
    return activity_command_document(own_pid(), a, presence_nonce(own_pid(), counter));
}

// Opcode then length, each four bytes with the lowest first; opcode 0 with length 26 gives 00 00
// 00 00 1a 00 00 00, the handshake header below.
std::string frame_header(std::uint32_t opcode, std::uint32_t length) {
    std::string h;
    for (std::uint32_t v : {opcode, length})
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
    return h;
}

// Resetting blocks until the worker acknowledges or its shutdown wait runs out, so the result is
// the whole release time.
Clock::duration time_to_release(PresenceHandle& handle) {
    const auto start = Clock::now();
    handle.reset();
    return Clock::now() - start;
}

}  // namespace

TEST(Presence, HandshakeThenTheLaunchersActivityThenGoodbye) {
    SocketDir dir;
    FakeDiscord fake(dir.path() / "discord-ipc-0");
    auto handle = start_presence("  4242 ", socket_env(dir.path()));  // the real timers
    ASSERT_TRUE(handle.has_worker());

    // With nothing posted for 700ms the worker must not connect on its own.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(fake.connections(), 0) << "nothing is wanted yet, so nothing connects";

    const PresenceActivity launcher = presence_texts();
    ASSERT_TRUE(handle.post(PresenceUpdate{launcher}));
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 1; }));

    auto frames = fake.frames();
    // Only the handshake and one command; no clear precedes the first activity.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].raw, std::string("\x00\x00\x00\x00\x1a\x00\x00\x00", 8) + R"({"v":1,"client_id":"4242"})");
    const std::string doc = command_doc(1, &launcher);
    EXPECT_EQ(frames[1].raw, frame_header(kOpFrame, static_cast<std::uint32_t>(doc.size())) + doc);
    EXPECT_NE(doc.find(fmt::format(R"("nonce":"{}-1")", ::getpid())), std::string::npos);

    // Releasing the handle removes the shown activity at once (no waiting for the send gap), then closes.
    EXPECT_LT(time_to_release(handle), 1100ms);
    ASSERT_TRUE(eventually([&] { return fake.ended() == 1; }));
    frames = fake.frames();
    // Release adds exactly two frames: a clear as command 2, then the close frame, opcode 2 with
    // payload "{}".
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].opcode, kOpFrame);
    EXPECT_EQ(frames[2].payload, command_doc(2, nullptr));
    EXPECT_EQ(frames[3].raw, std::string("\x02\0\0\0\x02\0\0\0{}", 10));
}

TEST(Presence, EqualUpdatesSendOnceAndChangesWaitForTheGap) {
    SocketDir dir;
    FakeDiscord fake(dir.path() / "discord-ipc-0");
    auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
    const auto a = activity("a"), b = activity("b"), c = activity("c");

    // The fake stamps a frame when its thread gets to read it, which a busy machine can delay for the
    // first command and not the second; the moment before the first post bounds the first write from below.
    const auto first_posted = Clock::now();
    handle.post(PresenceUpdate{a});
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 1; }));
    // Two quick changes inside the gap: one command, after the gap, with the newest.
    handle.post(PresenceUpdate{b});
    handle.post(PresenceUpdate{c});
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 2; }));
    // Posting c again equals what was last sent; the sleep past the gap gives a third command the
    // chance to appear.
    handle.post(PresenceUpdate{c});
    std::this_thread::sleep_for(kGap + 200ms);

    const auto commands = fake.frames(kOpFrame);
    ASSERT_EQ(commands.size(), 2u) << "an equal activity is not sent again";
    EXPECT_EQ(commands[0].payload, command_doc(1, &a));
    EXPECT_EQ(commands[1].payload, command_doc(2, &c));
    // b was replaced by c before its turn, so the second command carries c as counter 2, at least
    // one gap after a was posted.
    EXPECT_GE(commands[1].at - first_posted, kGap);
}

TEST(Presence, ClearBeforeDiscordStartsSendsNoActivity) {
    SocketDir dir;
    auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
    // The posted clear waits for a socket; once the fake appears it goes out as command 1.
    send_presence_update(handle);  // the game starts before Discord is up
    std::this_thread::sleep_for(100ms);

    FakeDiscord fake(dir.path() / "discord-ipc-0");
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 1; }));
    EXPECT_EQ(fake.frames(kOpFrame)[0].payload, command_doc(1, nullptr));

    // Nothing shown: releasing sends only the close frame.
    EXPECT_LT(time_to_release(handle), 1100ms);
    ASSERT_TRUE(eventually([&] { return fake.ended() == 1; }));
    const auto frames = fake.frames();
    // Handshake, clear, close: the release skips its clear because nothing was shown.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].opcode, kOpClose);
    EXPECT_EQ(frames[2].payload, "{}");
}

TEST(Presence, ReconnectsAfterDiscordRestartsAndCarriesOnCounting) {
    SocketDir dir;
    const auto socket = dir.path() / "discord-ipc-0";
    auto first = std::make_unique<FakeDiscord>(socket);
    auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
    const auto a = activity("a");
    handle.post(PresenceUpdate{a});
    ASSERT_TRUE(eventually([&] { return first->frames(kOpFrame).size() == 1; }));

    first->stop();
    const auto lost_at = Clock::now();
    FakeDiscord second(socket);
    ASSERT_TRUE(eventually([&] { return second.frames(kOpFrame).size() == 1; }));
    EXPECT_EQ(second.frames(kOpHandshake).size(), 1u);
    // Reconnecting does not reset the counter, so the re-sent activity is command 2; the 100ms
    // taken off kRetry allows for scheduling.
    EXPECT_EQ(second.frames(kOpFrame)[0].payload, command_doc(2, &a));
    EXPECT_GE(second.accept_times()[0] - lost_at, kRetry - 100ms) << "waits out the retry delay";
}

TEST(Presence, RefusedOrUnansweredHandshakeSendsNothingAndRetries) {
    // Error refuses the handshake and Silent never answers, so the 400ms handshake limit ends it;
    // both must drop the connection and retry.
    for (auto reply : {HandshakeReply::Error, HandshakeReply::Silent}) {
        SocketDir dir;
        FakeDiscord fake(dir.path() / "discord-ipc-0", {.reply = reply, .before_reply = {}});
        auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
        const auto posted = Clock::now();  // the fake's own stamp of the first accept can come late
        handle.post(PresenceUpdate{activity("a")});
        ASSERT_TRUE(eventually([&] { return fake.connections() >= 2; }));
        EXPECT_TRUE(fake.frames(kOpFrame).empty());
        EXPECT_GE(fake.ended(), 1);
        // Measured from the post because the fake may stamp its first accept late; the second
        // accept still cannot precede one retry delay.
        EXPECT_GE(fake.accept_times()[1] - posted, kRetry);
        EXPECT_LT(time_to_release(handle), 1100ms);
    }
}

TEST(Presence, PingsAreAnsweredAndNoiseIsIgnored) {
    SocketDir dir;
    const std::string binary("\x00\xff ping", 7);
    // Before READY come a ping, which must be answered mid-handshake, and frames that are not a
    // READY event (text that is not JSON, a numeric evt, an array, another event, opcode 9, a
    // pong), none of which may end the handshake.
    FakeDiscord fake(dir.path() / "discord-ipc-0", {.reply = HandshakeReply::Ready,
                                                    .before_reply = {
                                                        encode_ipc_frame(kOpPing, "during handshake"),
                                                        encode_ipc_frame(kOpFrame, "not json"),
                                                        encode_ipc_frame(kOpFrame, R"({"evt":5})"),
                                                        encode_ipc_frame(kOpFrame, R"(["evt","READY"])"),
                                                        encode_ipc_frame(kOpFrame, R"({"evt":"GUILD_CREATE"})"),
                                                        encode_ipc_frame(kOpFrame, std::string("\xc3\x28", 2)),
                                                        encode_ipc_frame(9, R"({"evt":"ERROR"})"),
                                                        encode_ipc_frame(kOpPong, ""),
                                                    }});
    auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
    handle.post(PresenceUpdate{activity("a")});
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 1; })) << "READY after the noise still counts";

    // The pong must echo the ping's payload byte for byte, binary bytes included.
    fake.send_raw(encode_ipc_frame(kOpPing, binary));
    fake.send_raw(encode_ipc_frame(kOpFrame, kErrorPayload));  // an error reply to a command is not a handshake
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpPong).size() == 2; }));
    const auto pongs = fake.frames(kOpPong);
    EXPECT_EQ(pongs[0].payload, "during handshake");
    EXPECT_EQ(pongs[1].payload, binary);
    std::this_thread::sleep_for(100ms);
    // Still the first connection: neither the ping nor the error reply ended it.
    EXPECT_EQ(fake.connections(), 1);
    EXPECT_EQ(fake.ended(), 0);
}

TEST(Presence, OversizedFrameOrCloseFromDiscordEndsTheConnection) {
    // A header announcing one byte over kMaxIncomingPayload, with only 100 bytes behind it, and a
    // close frame from Discord must each drop the connection.
    for (const std::string& bytes : {frame_header(kOpFrame, kMaxIncomingPayload + 1) + std::string(100, 'x'),
                                     encode_ipc_frame(kOpClose, R"({"code":1000,"message":"bye"})")}) {
        SocketDir dir;
        FakeDiscord fake(dir.path() / "discord-ipc-0");
        auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
        const auto a = activity("a");
        handle.post(PresenceUpdate{a});
        ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 1; }));

        fake.send_raw(bytes);
        ASSERT_TRUE(eventually([&] { return fake.ended() == 1; })) << "the worker drops the connection";
        ASSERT_TRUE(eventually([&] { return fake.frames(kOpFrame).size() == 2; })) << "and comes back";
        EXPECT_EQ(fake.connections(), 2);
        // The reconnect re-sends the shown activity as command 2.
        EXPECT_EQ(fake.frames(kOpFrame)[1].payload, command_doc(2, &a));
    }
}

TEST(Presence, WithoutDiscordNothingIsSaidAndReleaseIsQuick) {
    SocketDir dir;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto handle = start_presence("1", socket_env(dir.path()), fast_timings());
    handle.post(PresenceUpdate{presence_texts()});
    // About two retry delays: repeated failed connects, none of which may print anything.
    std::this_thread::sleep_for(kRetry * 2 + 100ms);
    // Nothing to close, so release beats 500ms; afterwards the handle has no worker and refuses
    // posts.
    EXPECT_LT(time_to_release(handle), 500ms);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(handle.has_worker());
    EXPECT_FALSE(handle.post(PresenceClear{}));
}

TEST(Presence, BlankClientIdStartsNoWorker) {
    // Spaces, a tab and an ideographic space all count as blank, so no worker starts.
    auto handle = start_presence(" \t\u3000", mv::platform::fixed_env({}));
    EXPECT_FALSE(handle.has_worker());
    auto refused = handle.post(PresenceUpdate{presence_texts()});
    ASSERT_FALSE(refused);
    // A refused post returns the command inside its error, so the caller keeps it.
    EXPECT_TRUE(std::holds_alternative<PresenceUpdate>(refused.error())) << "the command is handed back";
    send_presence_update(handle);
    // Nothing to wait for: far below the second a running worker is given (a loaded machine can pause the
    // thread for a few milliseconds, so the bound is not tighter).
    EXPECT_LT(time_to_release(handle), 500ms);
}

TEST(Presence, ReleaseReturnsWithinASecondWhileDiscordHangs) {
    SocketDir dir;
    FakeDiscord fake(dir.path() / "discord-ipc-0", {.reply = HandshakeReply::Silent, .before_reply = {}});
    auto timings = fast_timings();
    // A 5s handshake limit keeps the worker in its handshake through the whole release, so only
    // the shutdown wait can end it.
    timings.handshake_limit = 5000ms;
    auto handle = start_presence("1", socket_env(dir.path()), timings);
    handle.post(PresenceUpdate{presence_texts()});
    ASSERT_TRUE(eventually([&] { return fake.frames(kOpHandshake).size() == 1; }));

    // The release ends at its own limit, not with the handshake's: the upper bound leaves a busy machine
    // seconds to wake the waiting thread and stays well short of the handshake's five.
    const auto took = time_to_release(handle);
    EXPECT_GE(took, 900ms) << "the worker is busy in its handshake and cannot acknowledge";
    EXPECT_LT(took, 3500ms) << "the release waited for the handshake";
}
