// The floor under the console `list` row: the least a C++ program does to list the profiles of a
// launcher.json with simdjson. It maps the file rather than reading it, walks it with simdjson's On-Demand
// reader (no tape, no copies of the strings), and writes each profile's line as the console tool lays it
// out, a block at a time. It checks nothing beyond what the walk needs (no repeated keys, no offline twins,
// no records, no account line) and loads only the C++ runtime and simdjson. Where this program alone is
// near three times `cat`, the launcher's `list`, which does all of that, cannot be under it.
// Usage: mv-bench-lean-list <launcher.json>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include <simdjson.h>

namespace {

namespace od = simdjson::ondemand;

char out[64 << 10];
std::size_t used = 0;

void put(std::string_view text) {
    if (used + text.size() > sizeof out) {
        if (::write(1, out, used) < 0) std::_Exit(1);
        used = 0;
    }
    std::memcpy(out + used, text.data(), text.size());
    used += text.size();
}

void put_padded(std::string_view text, std::size_t width) {
    static constexpr char kBlanks[] = "                                ";
    put(text);
    if (text.size() < width) put(std::string_view(kBlanks, width - text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mv-bench-lean-list <launcher.json>\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    const auto size = static_cast<std::size_t>(st.st_size);
    // An anonymous page past the file's last one holds the zeros simdjson may read past the end.
    const std::size_t page = 4096, span = (size + page - 1) / page * page + page;
    void* base = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED ||
        ::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED)
        return 1;
    ::close(fd);
    const char* text = static_cast<const char*>(base);

    od::parser parser;
    od::document document;
    od::object root;
    if (parser.iterate(simdjson::padded_string_view(text, size, span)).get(document) || document.get_object().get(root))
        return 1;
    std::size_t position = 0;
    for (auto member : root) {
        od::raw_json_string key;
        if (member.key().get(key)) return 1;
        if (!(key == "profiles")) continue;
        od::array list;
        if (member.value().get_array().get(list)) return 1;
        for (auto item : list) {
            od::object profile;
            if (item.get_object().get(profile)) return 1;
            std::string_view name, server, username;
            bool online = false;
            for (auto field : profile) {
                od::raw_json_string k;
                if (field.key().get(k)) return 1;
                bool failed = false;
                if (k == "name") failed = field.value().get_string().get(name);
                else if (k == "server") failed = field.value().get_string().get(server);
                else if (k == "username") failed = field.value().get_string().get(username);
                else if (k == "online") failed = field.value().get_bool().get(online);
                if (failed) return 1;
            }
            char number[24];
            const int n = std::snprintf(number, sizeof number, "  %zu. ", ++position);
            put(std::string_view(number, static_cast<std::size_t>(n)));
            put_padded(name, 16);
            put(" ");
            put_padded(server, 28);
            put(online ? " Microsoft\n" : " offline, name ");
            if (!online) {
                put(username);
                put("\n");
            }
        }
    }
    return ::write(1, out, used) < 0 ? 1 : 0;
}
