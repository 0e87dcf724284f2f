#include "own_writers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "unique_fd.hpp"

namespace mv::platform::detail {

namespace {

std::optional<long> number_of(std::string_view name) {
    long value = 0;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (err != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return value;
}

// The names in a folder of /proc, or none where it cannot be read (another user's process, one gone since).
std::vector<std::string> entries_of(int at, const char* folder) {
    std::vector<std::string> names;
    // not a file: a folder of the kernel's /proc, listed
    const int fd = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// Whether the descriptor was opened for writing: the "flags:" line of its fdinfo, in octal.
bool opened_for_writing(pid_t pid, int fd) {
    std::ifstream in(fmt::format("/proc/{}/fdinfo/{}", pid, fd));  // not a file: the kernel's /proc
    std::string key;
    std::string value;
    while (in >> key >> value) {
        if (key != "flags:") continue;
        unsigned long flags = 0;
        const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), flags, 8);
        return err == std::errc() && (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

std::string name_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));  // not a file: the kernel's /proc
    std::string name;
    std::getline(in, name);
    return name.empty() ? "a program" : name;
}

}  // namespace

std::optional<OwnWriter> OwnWriters::of(int fd, const struct stat& st) {
    // A read lease is granted only while no descriptor anywhere writes the file: then there is nothing to ask.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        return std::nullopt;
    }
    if (!read_) read_processes();
    const auto found = held_.find({st.st_dev, st.st_ino});
    if (found == held_.end()) return std::nullopt;
    for (const auto& [pid, held] : found->second)
        if (opened_for_writing(pid, held)) return OwnWriter{pid, name_of(pid)};
    return std::nullopt;
}

void OwnWriters::read_processes() {
    read_ = true;
    // not a file: the kernel's /proc, listed by descriptor
    UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return;
    const pid_t self = ::getpid();
    for (const std::string& entry : entries_of(proc.get(), ".")) {
        const auto pid = number_of(entry);
        struct stat owner {};
        if (!pid || *pid == self || ::fstatat(proc.get(), entry.c_str(), &owner, 0) != 0 || owner.st_uid != me_)
            continue;
        const std::string fds = fmt::format("{}/fd", entry);
        // not a file: a process's folder of descriptors in /proc
        UniqueFd folder(::openat(proc.get(), fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) continue;
        for (const std::string& name : entries_of(folder.get(), ".")) {
            const auto held = number_of(name);
            struct stat st {};
            // Followed to what the descriptor holds.
            if (!held || ::fstatat(folder.get(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            held_[{st.st_dev, st.st_ino}].emplace_back(static_cast<pid_t>(*pid), static_cast<int>(*held));
        }
    }
}

}  // namespace mv::platform::detail
