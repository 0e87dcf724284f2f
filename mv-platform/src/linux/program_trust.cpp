#include "mv/platform/program_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mv/common/others_access.hpp"
#include "mv/common/user_text.hpp"
#include "mv/platform/folder_trust.hpp"
#include "mode_keeping.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

using detail::sys_error;
using detail::UniqueFd;

// As the kernel's own bounds: links followed in one path, interpreters one behind the other.
constexpr int kProgramLinkLimit = 40;
constexpr int kInterpreterLimit = 4;
// What the kernel reads of a script's first line.
constexpr std::size_t kScriptHeadSize = 256;

unsigned permission_bits(const struct stat& st) { return static_cast<unsigned>(st.st_mode & 07777); }

// A folder in which a name on the way was looked up, and who owns it: one of another user's is allowed only
// when the program is theirs too, which is known at the end of the walk.
struct Passed {
    std::string path;
    uid_t owner;
};

// The walk to one file: the program, or an interpreter.
class ProgramWalk {
public:
    explicit ProgramWalk(uid_t me) : me_(me) {}

    Result<CheckedProgram> walk(const fs::path& absolute) {
        std::vector<UniqueFd> folders;
        std::vector<std::string> real{"/"};
        // Not a file: the root folder, held to look names up in it.
        UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) return std::unexpected(sys_error(errno).context("looking at /"));
        folders.push_back(std::move(root));
        std::deque<std::string> names;
        for (const auto& part : absolute.relative_path()) names.push_back(part.string());
        int links = 0;
        while (!names.empty()) {
            const std::string name = std::move(names.front());
            names.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                // What has been walked so far holds no link, so its parent is the real one.
                if (folders.size() > 1) {
                    folders.pop_back();
                    real.pop_back();
                }
                continue;
            }
            TRY(look_at_folder(folders.back().get(), joined(real)));
            const std::string next = (fs::path(joined(real)) / name).string();
            // Not a file: a handle that opens nothing, to see what stands at the name before anything is opened.
            UniqueFd at(::openat(folders.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!at) return std::unexpected(sys_error(errno).context("{}", next));
            struct stat st {};
            if (::fstat(at.get(), &st) != 0) return std::unexpected(sys_error(errno).context("{}", next));
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me_ && st.st_uid != 0)
                    return fail(
                        "the link {} on its way belongs to {}, who could point it anywhere; remove the link, "
                        "or make it yours (chown -h)",
                        next, describe_user(st.st_uid));
                if (++links > kProgramLinkLimit) return std::unexpected(sys_error(ELOOP).context("{}", next));
                const fs::path target = TRY(link_target(at.get(), next));
                std::deque<std::string> ahead;
                for (const auto& part : target.relative_path()) ahead.push_back(part.string());
                names.insert(names.begin(), ahead.begin(), ahead.end());
                if (target.is_absolute()) {
                    folders.resize(1);
                    real.resize(1);
                }
                continue;
            }
            const bool last =
                std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n == "."; });
            if (S_ISDIR(st.st_mode) && !last) {
                folders.push_back(std::move(at));
                real.push_back(name);
                continue;
            }
            if (!S_ISREG(st.st_mode)) return fail("{} is not a regular file", next);
            if (!last) return std::unexpected(sys_error(ENOTDIR).context("{}", next));
            return open_program(at.get(), next, st);
        }
        return fail("{} is not a regular file", absolute.string());
    }

private:
    static std::string joined(const std::vector<std::string>& real) {
        fs::path path;
        for (const auto& part : real) path /= part;
        return path.string();
    }

    static Result<fs::path> link_target(int handle, const std::string& shown) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlinkat(handle, "", target.data(), target.size());
        if (n < 0) return std::unexpected(sys_error(errno).context("{}", shown));
        if (static_cast<std::size_t>(n) >= target.size())
            return std::unexpected(sys_error(ENAMETOOLONG).context("{}", shown));
        target.resize(static_cast<std::size_t>(n));
        return fs::path(target);
    }

    Status look_at_folder(int folder, const std::string& shown) {
        for (const auto& seen : passed_)
            if (seen.path == shown) return {};
        struct stat st {};
        if (::fstat(folder, &st) != 0) return std::unexpected(sys_error(errno).context("{}", shown));
        passed_.push_back({shown, st.st_uid});
        // In a sticky folder others may add names but not take or replace any of another user's.
        if ((st.st_mode & S_ISVTX) != 0) return {};
        auto access = others_access(folder, Reach::Write);
        if (!access)
            return fail(
                "the access list of the folder {} on its way could not be read ({}), so whoever it lets in "
                "could put another program in its place",
                shown, access.error().display());
        if (!access->write) return {};
        // Where the file system keeps no modes a chmod changes nothing: its mount options are what helps.
        const detail::ModeKeeping keeping =
            access->mode_write ? detail::mode_keeping(folder, st) : detail::ModeKeeping::Keeps;
        if (keeping == detail::ModeKeeping::KeepsNone)
            return fail(
                "the folder {} on its way can be written by {} (mode {:04o}, no sticky bit), who could put another "
                "program in its place, and its file system keeps no modes, so no chmod takes that write away there. "
                "{} Alternatively, move the game to a folder of yours on a file system that keeps modes",
                shown, access->writers, permission_bits(st), keep_modes_advice(shown));
        std::string fixes = write_fix_commands(*access, shown);
        if (st.st_uid != me_) fixes += fmt::format(", or set the sticky bit (chmod +t {})", shown);
        const std::string maybe =
            keeping == detail::ModeKeeping::Unknown
                ? fmt::format(". If a chmod changes nothing there, its file system keeps no modes. {}",
                              keep_modes_advice(shown))
                : std::string();
        return fail(
            "the folder {} on its way can be written by {} (mode {:04o}, no sticky bit), who could put "
            "another program in its place; take their write permission away ({}){}",
            shown, access->writers, permission_bits(st), fixes, maybe);
    }

    // The handle the walk holds, found in the last folder's descriptor, is opened through the kernel's name
    // for it: no name is looked up again.
    Result<CheckedProgram> open_program(int handle, const std::string& shown, const struct stat& seen) {
        auto opened = open_for_reading(fmt::format("/proc/self/fd/{}", handle));
        if (!opened) return std::unexpected(std::move(opened).error().context("{}", shown));
        File file = std::move(*opened);
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) return std::unexpected(sys_error(errno).context("{}", shown));
        if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
            return fail("{} changed while the launcher looked at it", shown);
        for (const auto& above : passed_)
            if (above.owner != me_ && above.owner != 0 && above.owner != st.st_uid)
                return fail(
                    "the folder {} on its way belongs to {}, who could put another program in its place; "
                    "move it to a folder of yours",
                    above.path, describe_user(above.owner));
        return CheckedProgram{std::move(file), fs::path(shown), false};
    }

    uid_t me_;
    std::vector<Passed> passed_;
};

// The interpreter a script's first line names, or nothing for a program the kernel loads itself.
std::optional<fs::path> interpreter_of(const File& file) {
    std::string head(kScriptHeadSize, '\0');
    const ssize_t n = ::pread(file.fd(), head.data(), head.size(), 0);
    if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    const std::size_t end_of_line = head.find('\n');
    std::string_view line(head.data() + 2, std::min(head.size(), end_of_line) - 2);
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return fs::path();
    line.remove_prefix(begin);
    return fs::path(std::string(line.substr(0, line.find_first_of(" \t"))));
}

// What the interpreter holds decides what the script does: nobody but its owner may have written it.
Result<CheckedProgram> judged_interpreter(CheckedProgram interpreter) {
    const std::string shown = interpreter.real.string();
    auto access = others_access(interpreter.file.fd(), Reach::Write);
    if (!access) return fail("it could not be looked at ({})", access.error().display());
    if (access->write)
        return fail("it can be written by {}; take their write permission away ({})", access->writers,
                    write_fix_commands(*access, shown));
    return interpreter;
}

}  // namespace

Result<CheckedProgram> open_checked_program(const fs::path& program) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(program, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("{}", program.string()));
    CheckedProgram checked = TRY(ProgramWalk(::geteuid()).walk(absolute));
    // The kernel starts an interpreter's interpreter too, a few deep; each is looked at as the program was.
    fs::path named_by = absolute;
    const File* script = &checked.file;
    std::optional<CheckedProgram> interpreter;
    for (int depth = 0;; ++depth) {
        const auto next = interpreter_of(*script);
        if (!next) break;
        if (depth == 0) checked.script = true;
        if (depth == kInterpreterLimit || next->empty())
            return fail("the interpreter on the first line of {} cannot be started", named_by.string());
        // A relative name is looked up from the working folder, which is the script's own.
        const fs::path path = next->is_absolute() ? *next : absolute.parent_path() / *next;
        auto walked = ProgramWalk(::geteuid()).walk(path);
        if (walked) walked = judged_interpreter(std::move(*walked));
        if (!walked) return std::unexpected(std::move(walked).error().context("its interpreter {}", path.string()));
        interpreter = std::move(*walked);
        script = &interpreter->file;
        named_by = path;
    }
    return checked;
}

}  // namespace mv::platform
