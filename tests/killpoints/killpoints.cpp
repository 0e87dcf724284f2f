// A preloaded library (LD_PRELOAD) that ends its process with SIGKILL at a chosen point: every call
// that changes a file or folder below MV_KILL_ROOT (create, truncate, write, rename, remove, make a
// folder or link) is a point, counted from 1 in the order the process makes them. With MV_KILL_AT=N the
// process dies just before its Nth point; with MV_KILL_TORN=1 a write at that point puts down half of
// its bytes first. MV_KILL_NOTE names a file that receives a line about the point that was hit, so a
// failing test can say where the process died. Without MV_KILL_AT nothing changes but the counting, and
// MV_KILL_COUNT (a file) receives the number of points when the process exits normally.
//
// The library sits below the code under test: nothing in the launcher knows about it, so every point
// of the real code is covered, including ones no one thought to mark.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

// Point counter shared by every thread. The atomic increment gives each point its own number from
// 1 upward, so when two threads change files at once, exactly one of them is given the number N.
std::atomic<long> g_points{0};
// True while this library does its own file work: the count file, the torn half write and the open
// made inside fopen. Every hook skips counting on the calling thread while it is set, so that work
// neither counts as a point nor kills.
thread_local bool t_inside = false;

struct Settings {
    long kill_at = 0;
    bool torn = false;
    std::string root;
    std::string note;
    std::string count;
};

// Reads the environment once, on first use; C++ runs a function-local static's initializer only
// once, even when threads race. Trailing slashes are cut so the prefix test works: "/t/root//"
// becomes "/t/root", while "/" stays. An unset or non-numeric MV_KILL_AT leaves kill_at 0, which
// no point number ever equals.
const Settings& settings() {
    static const Settings s = [] {
        Settings v;
        if (const char* at = getenv("MV_KILL_AT")) v.kill_at = strtol(at, nullptr, 10);
        // Only the exact text "1" turns tearing on.
        if (const char* torn = getenv("MV_KILL_TORN")) v.torn = strcmp(torn, "1") == 0;
        if (const char* root = getenv("MV_KILL_ROOT")) v.root = root;
        if (const char* note = getenv("MV_KILL_NOTE")) v.note = note;
        if (const char* count = getenv("MV_KILL_COUNT")) v.count = count;
        while (v.root.size() > 1 && v.root.back() == '/') v.root.pop_back();
        return v;
    }();
    return s;
}

template <typename F>
F real(const char* name) {
    // RTLD_NEXT finds the symbol in the objects loaded after this library, so each hook reaches
    // the function it replaces instead of calling itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Resolves a descriptor to its path through the /proc/self/fd link. readlink writes no terminator,
// so the string is built from n bytes. A failure gives an empty string, which below_root rejects.
std::string fd_path(int fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[4096];
    const ssize_t n = readlink(link, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Builds an absolute path by plain text joining, without resolving "." or "..". For example, a cwd
// of /t/root/home and "a.tmp" give "/t/root/home/a.tmp". A null path gives an empty string, which
// is never below the root.
std::string full_path(int dirfd, const char* path) {
    if (!path) return {};
    if (path[0] == '/') return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) base = cwd;
    } else {
        base = fd_path(dirfd);
    }
    return base + "/" + path;
}

// A prefix test followed by a '/'. With root "/t/root", "/t/root/home" passes; "/t/rootx/a" fails
// on the character after the prefix; and "/t/root" itself fails the length test, so the root
// folder is never a point. An empty root makes nothing a point.
bool below_root(const std::string& path) {
    const std::string& root = settings().root;
    return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

bool regular_file_below_root(int fd) {
    struct stat st {};
    // The S_ISREG test drops pipes, sockets and terminals before any path lookup, so those writes
    // are never points.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return below_root(fd_path(fd));
}

// Goes straight to the real open and write, so the note never passes through the hooks. O_TRUNC
// leaves only the latest line. If the note cannot be opened, it writes nothing and returns.
void write_note(const std::string& text) {
    const std::string& note = settings().note;
    if (note.empty()) return;
    const int fd =
        real<int (*)(const char*, int, ...)>("open")(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)real<ssize_t (*)(int, const void*, size_t)>("write")(fd, text.data(), text.size());
    close(fd);
}

// Counts one point; answers whether the process dies at it (the caller may tear its write first).
bool reached(const char* what, const std::string& path) {
    const long n = ++g_points;
    // Every point below the root advances the counter, but only the one equal to kill_at writes
    // the note, e.g. "7 rename /t/root/home/x".
    if (n != settings().kill_at) return false;
    write_note(std::to_string(n) + " " + what + " " + path + "\n");
    return true;
}

[[noreturn]] void die() {
    // SIGKILL cannot be caught, so no destructor, atexit handler or stdio flush runs after it. The
    // pause loop keeps the function from returning before the signal lands, as [[noreturn]]
    // requires.
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

// A point at a path-based call: dies before the call when it is the chosen one.
void at_path(const char* what, const std::string& path) {
    // Paths outside the root do not advance the counter, so point numbers depend only on changes
    // below the root.
    if (t_inside || !below_root(path)) return;
    if (reached(what, path)) die();
}

// Sets t_inside for the guard's lifetime and clears it when the scope ends.
struct Inside {
    Inside() { t_inside = true; }
    ~Inside() { t_inside = false; }
};

// Only opens that create or truncate are points. Opening an existing file for writing is not; its
// later writes are counted by the write hooks.
bool changes_file(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }
// The mode argument is present only with O_CREAT or O_TMPFILE. O_TMPFILE contains the O_DIRECTORY
// bit, so comparing the whole mask keeps a plain O_DIRECTORY open from reading an absent argument.
bool needs_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Shared body of write, pwrite and pwrite64; positioned selects pwrite64 with the offset.
ssize_t guarded_write(int fd, const void* data, size_t size, off_t offset, bool positioned) {
    static auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_pwrite = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    auto call = [&](size_t n) { return positioned ? real_pwrite(fd, data, n, offset) : real_write(fd, data, n); };
    // Zero-length writes and writes to anything but a regular file under the root go straight
    // through uncounted.
    if (t_inside || size == 0 || !regular_file_below_root(fd)) return call(size);
    if (reached("write", fd_path(fd))) {
        // A torn write puts down the first half: 4096 bytes become 2048 on disk before the kill. A
        // 1-byte write cannot be split, so the process dies with nothing written.
        if (settings().torn && size > 1) {
            Inside inside;
            (void)call(size / 2);
        }
        die();
    }
    return call(size);
}

void report_count() {
    const std::string& count = settings().count;
    // Only counting runs report: the file must be named and no kill point chosen.
    if (count.empty() || settings().kill_at != 0) return;
    Inside inside;
    const std::string text = std::to_string(g_points.load()) + "\n";
    const int fd =
        real<int (*)(const char*, int, ...)>("open")(count.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)real<ssize_t (*)(int, const void*, size_t)>("write")(fd, text.data(), text.size());
    close(fd);
}

// Its destructor runs at normal process exit (return from main or exit) and writes the count.
// SIGKILL and _exit skip it.
struct CountAtExit {
    ~CountAtExit() { report_count(); }
} g_count_at_exit;

}  // namespace

extern "C" {

// The mode is taken from the varargs first. The point is checked before the real call, so a kill
// lands before the file is created or truncated. The real function is resolved once, on first use.
// It always receives a mode, which it ignores when neither flag asks for one.
int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (changes_file(flags)) at_path("open", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (changes_file(flags)) at_path("open", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (changes_file(flags)) at_path("open", full_path(dirfd, path));
    static auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (changes_file(flags)) at_path("open", full_path(dirfd, path));
    static auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(dirfd, path, flags, mode);
}

// Always a point, since creat always creates or truncates.
int creat(const char* path, mode_t mode) {
    at_path("open", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*, mode_t)>("creat");
    return next(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    // Only modes containing 'w' or 'a' are points; "r+" is not. The real fopen runs under Inside,
    // so the open it makes internally is not counted a second time.
    if (mode && (strchr(mode, 'w') || strchr(mode, 'a'))) at_path("open", full_path(AT_FDCWD, path));
    static auto next = real<FILE* (*)(const char*, const char*)>("fopen");
    Inside inside;
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (mode && (strchr(mode, 'w') || strchr(mode, 'a'))) at_path("open", full_path(AT_FDCWD, path));
    static auto next = real<FILE* (*)(const char*, const char*)>("fopen64");
    Inside inside;
    return next(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) { return guarded_write(fd, data, size, 0, false); }
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    return guarded_write(fd, data, size, offset, true);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return guarded_write(fd, data, size, offset, true);
}

// Not torn: the process dies before any byte of any buffer is written.
ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (!t_inside && regular_file_below_root(fd) && reached("write", fd_path(fd))) die();
    static auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return next(fd, iov, count);
}

// Checked on the destination descriptor only; the source is not examined.
ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
    if (!t_inside && regular_file_below_root(out_fd) && reached("write", fd_path(out_fd))) die();
    static auto next = real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    return next(out_fd, in_fd, offset, count);
}

ssize_t sendfile64(int out_fd, int in_fd, off_t* offset, size_t count) {
    if (!t_inside && regular_file_below_root(out_fd) && reached("write", fd_path(out_fd))) die();
    static auto next = real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile64");
    return next(out_fd, in_fd, offset, count);
}

ssize_t copy_file_range(int in_fd, off_t* in_off, int out_fd, off_t* out_off, size_t len, unsigned flags) {
    if (!t_inside && regular_file_below_root(out_fd) && reached("write", fd_path(out_fd))) die();
    static auto next = real<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    return next(in_fd, in_off, out_fd, out_off, len, flags);
}

// Counts truncation through a descriptor that refers to a regular file under the root.
int ftruncate(int fd, off_t length) {
    if (!t_inside && regular_file_below_root(fd) && reached("truncate", fd_path(fd))) die();
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    return next(fd, length);
}

int ftruncate64(int fd, off_t length) {
    if (!t_inside && regular_file_below_root(fd) && reached("truncate", fd_path(fd))) die();
    static auto next = real<int (*)(int, off_t)>("ftruncate64");
    return next(fd, length);
}

int truncate(const char* path, off_t length) {
    at_path("truncate", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*, off_t)>("truncate");
    return next(path, length);
}

// Only the destination decides: renaming into the root from outside is a point, while renaming out
// of it is not.
int rename(const char* from, const char* to) {
    at_path("rename", full_path(AT_FDCWD, to));
    static auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    at_path("rename", full_path(tofd, to));
    static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    at_path("rename", full_path(tofd, to));
    static auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
    at_path("unlink", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}

// Also covers folder removal through AT_REMOVEDIR, which is recorded as "unlink".
int unlinkat(int dirfd, const char* path, int flags) {
    at_path("unlink", full_path(dirfd, path));
    static auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return next(dirfd, path, flags);
}

int remove(const char* path) {
    at_path("unlink", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*)>("remove");
    return next(path);
}

int rmdir(const char* path) {
    at_path("rmdir", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*)>("rmdir");
    return next(path);
}

int mkdir(const char* path, mode_t mode) {
    at_path("mkdir", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*, mode_t)>("mkdir");
    return next(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    at_path("mkdir", full_path(dirfd, path));
    static auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
    return next(dirfd, path, mode);
}

// Judged by the new name, so linking a file from outside into the root counts.
int link(const char* from, const char* to) {
    at_path("link", full_path(AT_FDCWD, to));
    static auto next = real<int (*)(const char*, const char*)>("link");
    return next(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    at_path("link", full_path(tofd, to));
    static auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(fromfd, from, tofd, to, flags);
}

// Judged by the link's own path, not by its target.
int symlink(const char* target, const char* path) {
    at_path("link", full_path(AT_FDCWD, path));
    static auto next = real<int (*)(const char*, const char*)>("symlink");
    return next(target, path);
}

}  // extern "C"
