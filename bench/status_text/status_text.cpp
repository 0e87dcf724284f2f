// Reads and renders hostile status answers the way a ping does (parse, then plain text), and flattens them
// into styled spans; each case runs in a child process under a 4 GiB address-space limit so that a
// runaway render cannot take the machine down. Prints the CPU time and the peak memory of each case.
// Usage: mv-bench-status-text

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mv/protocol/session.hpp"
#include "mv/protocol/text.hpp"

using namespace mv::protocol;

namespace {

// The longest string a status packet carries: 32,767 characters.
constexpr std::size_t kStatusChars = 32'767;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// `levels` translations inside each other, each naming its one argument four times: 4^levels visits of
// the innermost component from a text of a few hundred bytes.
std::string multiplier(std::string inner, int levels, std::string_view outer_style = {}) {
    for (int i = 0; i < levels; ++i) {
        std::string style = i + 1 == levels ? std::string(outer_style) : std::string();
        inner = fmt::format(R"({{"translate":"t{}","fallback":"%1$s%1$s%1$s%1$s","with":[{}]{}}})", i, inner, style);
    }
    return inner;
}

// Fills the answer to the protocol's size with a long string in `field`.
std::string padded(std::string_view before, std::string_view after, std::size_t used) {
    std::size_t room =
        kStatusChars > used + before.size() + after.size() ? kStatusChars - used - before.size() - after.size() : 0;
    return fmt::format("{}{}{}", before, std::string(room, 'x'), after);
}

struct Case {
    const char* name;
    std::function<std::string()> make;
};

std::vector<Case> cases() {
    return {
        {"plain message of 32 KB",
         [] { return fmt::format(R"({{"description":{{"text":"{}"}}}})", std::string(32'000, 'm')); }},
        {"700 styled components",
         [] {
             std::string extra;
             for (int i = 0; i < 700; ++i)
                 extra += fmt::format(R"({}{{"text":"w{}","color":"gold","bold":true}})", i ? "," : "", i % 10);
             return fmt::format(R"({{"description":{{"text":"","extra":[{}]}}}})", extra);
         }},
        {"nested fallbacks repeating an argument",
         [] { return fmt::format(R"({{"description":{}}})", multiplier(R"({"text":"ab"})", 12)); }},
        {"dialog click event inherited by repeated arguments",
         [] {
             std::string body = multiplier(R"({"text":"ab"})", 11);
             std::string dialog = padded(R"({"action":"show_dialog","dialog":[")", R"("]})", body.size() + 64);
             return fmt::format(R"({{"description":{}}})",
                                multiplier(R"({"text":"ab"})", 11, fmt::format(R"(,"click_event":{})", dialog)));
         }},
        {"long insertion inherited by repeated arguments",
         [] {
             std::string body = multiplier(R"({"text":"ab"})", 11);
             std::string insertion = padded(R"(,"insertion":")", R"(")", body.size() + 32);
             return fmt::format(R"({{"description":{}}})", multiplier(R"({"text":"ab"})", 11, insertion));
         }},
        {"long font inherited by repeated arguments",
         [] {
             std::string body = multiplier(R"({"text":"ab"})", 11);
             std::string font = padded(R"(,"font":")", R"(")", body.size() + 32);
             return fmt::format(R"({{"description":{}}})", multiplier(R"({"text":"ab"})", 11, font));
         }},
        {"repeated long template that writes nothing",
         [] {
             std::string leaf = fmt::format(R"({{"translate":"e","fallback":"{}"}})", repeat("%0$", 9'000));
             return fmt::format(R"({{"description":{}}})", multiplier(leaf, 10));
         }},
    };
}

void run(const Case& c) {
    rlimit limit{4ull << 30, 4ull << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    std::string json = c.make();
    auto start = std::chrono::steady_clock::now();
    std::size_t plain_size = 0, span_count = 0;
    try {
        auto status = parse_status_json(json, {});
        if (!status) {
            std::printf("  parse failed: %s\n", status.error().display().c_str());
            std::_Exit(1);
        }
        plain_size = component_to_plain_text(status->description).size();
        std::vector<TextSpan> spans;
        visit_spans(status->description, {}, Style{}, spans);
        span_count = spans.size();
    } catch (const std::bad_alloc&) {
        std::printf("  out of memory under the 4 GiB limit\n");
        std::_Exit(2);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  answer %zu bytes: plain text %zu bytes, %zu spans, %.1f ms wall\n", json.size(), plain_size,
                span_count, ms);
    std::_Exit(0);
}

}  // namespace

int main() {
    int failed = 0;
    for (const auto& c : cases()) {
        std::printf("%s\n", c.name);
        std::fflush(stdout);
        pid_t pid = ::fork();
        if (pid == 0) run(c);
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        double cpu =
            usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::printf("  cpu %.3f s, peak memory %.1f MB%s\n", cpu, usage.ru_maxrss / 1024.0,
                    WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (failed)");
        failed |= !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed;
}
