#pragma once
// Something other than a file planted at a name the launcher writes in place (the temporary file of a save),
// and a call whose wait for its answer is bounded, for a command that would block on a planted pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "mv/common/files.hpp"

namespace mv::launcher::testing {

enum class Plant { Link, Pipe, Folder };

inline const char* plant_name(Plant p) {
    switch (p) {
        case Plant::Link: return "link out of the data folder";
        case Plant::Pipe: return "named pipe";
        case Plant::Folder: return "folder";
    }
    return "?";
}

// Plants at `path`. A link points at `outside`, a file outside the data folder that holds "outside".
inline void plant(Plant p, const fs::path& path, const fs::path& outside) {
    switch (p) {
        case Plant::Link:
            ASSERT_TRUE(write_file_atomic(outside, "outside"));
            fs::create_symlink(outside, path);
            break;
        case Plant::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Plant::Folder: fs::create_directories(path); break;
    }
}

inline fs::file_type planted_type(Plant p) {
    switch (p) {
        case Plant::Link: return fs::file_type::symlink;
        case Plant::Pipe: return fs::file_type::fifo;
        case Plant::Folder: return fs::file_type::directory;
    }
    return fs::file_type::none;
}

// Sends one call and returns its one answer, given on this thread or another. A command that writes
// through the pipe at `pipe` would never answer: after a generous wait the test fails, and a reader opens
// the pipe so that the writer goes on and the test ends.
inline std::string call_bounded(Launcher& l, std::string name, const std::string& args, const fs::path& pipe) {
    commands::testing::Recorder rec;
    auto delivered = std::async(std::launch::async, [&] {
        webview::deliver_command(commands::dispatch_command, l.request(name, parse_json(args).value(), rec));
    });
    auto wait_for_answer = [&rec] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !rec.all().empty();
    };
    int reader = -1;
    if (!wait_for_answer()) {
        ADD_FAILURE() << name << " gave no answer: it waits on " << pipe;
        reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        wait_for_answer();
    }
    delivered.wait();
    if (reader >= 0) ::close(reader);
    const auto answers = rec.all();
    if (answers.size() != 1) return "<" + std::to_string(answers.size()) + " answers>";
    return commands::testing::seen(answers[0]);
}

}  // namespace mv::launcher::testing
