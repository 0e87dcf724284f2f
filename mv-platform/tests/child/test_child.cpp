// Started by the process tests. Writes to the file named by its first argument: one line with the
// working folder, then each further argument framed as "<length>:<bytes>\n", then the values of the
// variables named in MV_CHILD_SHOW (comma-separated) as "name=value" or "name unset". Exits with the
// code in MV_CHILD_EXIT (0 without it); with MV_CHILD_SESSION (Linux) a last line "session=<id>"; with MV_CHILD_SLEEP_MS it first sleeps that long. With
// MV_CHILD_STDERR it only writes that text to standard error and exits. Texts are UTF-8 on both systems.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}
std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}
// The arguments as the system's own parser reads the command line, the parser the game's runtime follows.
std::vector<std::string> arguments(int, char**) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}
std::optional<std::string> env(const std::string& name) {
    const std::wstring wide = widen(name);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    return narrow(value.c_str());
}
std::FILE* open_report(const std::string& path) { return _wfopen(widen(path).c_str(), L"wb"); }
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
std::optional<std::string> env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}
std::FILE* open_report(const std::string& path) { return std::fopen(path.c_str(), "wb"); }
#endif

int exit_code() {
    auto code = env("MV_CHILD_EXIT");
    return code ? std::atoi(code->c_str()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto text = env("MV_CHILD_STDERR")) {
#ifdef _WIN32
        _setmode(_fileno(stderr), _O_BINARY);  // the text as given, no "\r" added before "\n"
#endif
        std::fputs(text->c_str(), stderr);
        return exit_code();
    }
    if (auto sleep_ms = env("MV_CHILD_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms->c_str())));
    const auto args = arguments(argc, argv);
    if (args.size() < 2) return exit_code();
    std::FILE* out = open_report(args[1]);
    if (out == nullptr) return 99;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    std::fprintf(out, "%s\n", ec ? "?" : cwd.c_str());
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::fprintf(out, "%zu:", args[i].size());
        std::fwrite(args[i].data(), 1, args[i].size(), out);
        std::fputc('\n', out);
    }
    if (auto show = env("MV_CHILD_SHOW")) {
        const std::string& names = *show;
        std::size_t start = 0;
        while (start <= names.size()) {
            std::size_t end = names.find(',', start);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(start, end - start);
            if (auto value = env(name)) std::fprintf(out, "%s=%s\n", name.c_str(), value->c_str());
            else std::fprintf(out, "%s unset\n", name.c_str());
            start = end + 1;
        }
    }
#ifndef _WIN32
    // The session the child runs in, for the tests of children started apart from the launcher.
    if (env("MV_CHILD_SESSION")) std::fprintf(out, "session=%d\n", static_cast<int>(::getsid(0)));
#endif
    std::fclose(out);
    return exit_code();
}
