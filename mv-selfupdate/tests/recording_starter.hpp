#pragma once
// A process starter that records what it was asked to start and starts nothing.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/process.hpp"

namespace mv::selfupdate::testing {

class RecordingStarter final : public platform::ProcessStarter {
public:
    Result<std::unique_ptr<platform::ChildProcess>> start(const platform::ProcessSpec& spec) override {
        specs.push_back(spec);
        if (refuse) return fail("{}", *refuse);
        struct Child final : platform::ChildProcess {
            int pid() const override { return 4242; }
            Result<std::optional<int>> wait(std::optional<std::chrono::milliseconds>) override { return 0; }
        };
        return std::make_unique<Child>();
    }
    std::vector<platform::ProcessSpec> specs;
    std::optional<std::string> refuse;  // the system's text when the start should fail
};

}  // namespace mv::selfupdate::testing
