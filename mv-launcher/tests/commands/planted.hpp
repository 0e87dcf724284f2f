#pragma once
// Something other than a file planted at a name the launcher opens (the temporary file of a save, the log,
// a partial download), and waits that are bounded, for work that would block on a planted pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "mv/common/files.hpp"

namespace mv::launcher::testing {

enum class Plant { Link, Dangling, Pipe, Folder };

// Far more than any of these calls takes on a machine whose every core is busy: only a hang gets there.
inline constexpr std::chrono::seconds kHangBound{60};

inline const char* plant_name(Plant p) {
    switch (p) {
        case Plant::Link: return "link out of the data folder";
        case Plant::Dangling: return "link to a missing file out of the data folder";
        case Plant::Pipe: return "named pipe";
        case Plant::Folder: return "folder";
    }
    return "?";
}

// Plants at `path`. A link points at `outside`, a file outside the data folder that holds "outside"; a
// dangling link points at `outside` too, which then does not exist.
inline void plant(Plant p, const fs::path& path, const fs::path& outside) {
    switch (p) {
        case Plant::Link:
            ASSERT_TRUE(write_file_atomic(outside, "outside"));
            fs::create_symlink(outside, path);
            break;
        case Plant::Dangling:
            ASSERT_FALSE(fs::exists(fs::symlink_status(outside)));
            fs::create_symlink(outside, path);
            break;
        case Plant::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Plant::Folder: fs::create_directories(path); break;
    }
}

inline fs::file_type planted_type(Plant p) {
    switch (p) {
        case Plant::Link:
        case Plant::Dangling: return fs::file_type::symlink;
        case Plant::Pipe: return fs::file_type::fifo;
        case Plant::Folder: return fs::file_type::directory;
    }
    return fs::file_type::none;
}

// Lets whatever waits on the named pipe at `pipe` go on, until `done` holds: a reader that empties the
// pipe frees a writer's open and writes, and bytes fed in free a read (a file opened for reading and
// writing is its own writer, so its read never sees an end). Nothing is opened when no pipe stands there.
inline void free_pipe_until(const fs::path& pipe, const std::function<bool()>& done) {
    std::error_code ec;
    if (fs::symlink_status(pipe, ec).type() != fs::file_type::fifo) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    // The program may write into the pipe once this end is closed again.
    ::signal(SIGPIPE, SIG_IGN);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string filler(4096, ' ');
    std::string drained(1 << 16, '\0');
    while (!done()) {
        if (reader >= 0)
            while (::read(reader, drained.data(), drained.size()) > 0) {}
        if (writer >= 0) (void)!::write(writer, filler.data(), filler.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
}

// Runs `work` on a thread of its own and gives its result. Work that has not ended after kHangBound
// fails the test, and the pipe at `pipe` is freed until the work ends.
template <class Work>
auto run_bounded(Work work, const fs::path& pipe) {
    auto running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "no end after " << kHangBound.count() << " s: it waits on " << pipe;
        free_pipe_until(pipe, [&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    return running.get();
}

// Lets a call that waits on something the test holds go on; `answered` says when it has.
using Unblock = std::function<void(const std::function<bool()>& answered)>;

// Sends one call and returns its one answer, given on this thread or another. A command that waits on
// `waits_on` would never answer: after a generous wait the test fails, and `unblock` lets the command go
// on so that the test ends.
inline std::string call_bounded(Launcher& l, std::string name, const std::string& args, const std::string& waits_on,
                                const Unblock& unblock) {
    commands::testing::Recorder rec;
    auto delivered = std::async(std::launch::async, [&] {
        webview::deliver_command(commands::dispatch_command, l.request(name, parse_json(args).value(), rec));
    });
    auto answered = [&rec] { return !rec.all().empty(); };
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!answered()) {
        ADD_FAILURE() << name << " gave no answer: it waits on " << waits_on;
        unblock(answered);
    }
    delivered.wait();
    const auto answers = rec.all();
    if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
    return commands::testing::seen(answers[0]);
}

// The same for a command that may wait on the named pipe at `pipe`, which is then freed.
inline std::string call_bounded(Launcher& l, std::string name, const std::string& args, const fs::path& pipe) {
    return call_bounded(l, std::move(name), args, pipe.string(),
                        [&pipe](const std::function<bool()>& answered) { free_pipe_until(pipe, answered); });
}

}  // namespace mv::launcher::testing
