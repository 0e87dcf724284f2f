// Started by the process tests. Writes to the file named by its first argument: one line with the
// working folder, then each further argument framed as "<length>:<bytes>\n", then the values of the
// variables named in MV_CHILD_SHOW (comma-separated) as "name=value" or "name unset". Exits with the
// code in MV_CHILD_EXIT (0 without it); with MV_CHILD_SLEEP_MS it first sleeps that long.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (const char* sleep_ms = std::getenv("MV_CHILD_SLEEP_MS")) ::usleep(static_cast<useconds_t>(std::atoi(sleep_ms)) * 1000);
    if (argc < 2) return std::getenv("MV_CHILD_EXIT") ? std::atoi(std::getenv("MV_CHILD_EXIT")) : 0;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 99;
    char cwd[4096];
    std::fprintf(out, "%s\n", ::getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::fprintf(out, "%zu:", arg.size());
        std::fwrite(arg.data(), 1, arg.size(), out);
        std::fputc('\n', out);
    }
    if (const char* show = std::getenv("MV_CHILD_SHOW")) {
        std::string names = show;
        std::size_t start = 0;
        while (start <= names.size()) {
            std::size_t end = names.find(',', start);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(start, end - start);
            const char* value = std::getenv(name.c_str());
            if (value) std::fprintf(out, "%s=%s\n", name.c_str(), value);
            else std::fprintf(out, "%s unset\n", name.c_str());
            start = end + 1;
        }
    }
    std::fclose(out);
    const char* code = std::getenv("MV_CHILD_EXIT");
    return code ? std::atoi(code) : 0;
}
