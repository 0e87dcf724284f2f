#include "mv/platform/program_trust.hpp"

#include <fcntl.h>
#include <signal.h>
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
#include "child_environment.hpp"
#include "env_line.hpp"
#include "mode_keeping.hpp"
#include "mv/platform/folder_trust.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

using detail::sys_error;
using detail::UniqueFd;

// As the kernel's own bounds: links followed in one path; scripts handed on one behind the other in one
// start (exec gives up past five: "Too many levels of symbolic links").
constexpr int kProgramLinkLimit = 40;
constexpr int kScriptLimit = 5;
// Each start that `env` makes begins the kernel's count anew; a line that starts itself would go on for ever.
constexpr int kEnvStartLimit = 8;
// What the kernel reads of a script's first line, the last byte left for its end.
constexpr std::size_t kScriptHeadSize = 256;
// Where execvp looks when PATH is not set.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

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

    Result<ProgramLink> walk(const fs::path& absolute, ProgramLink::Role role) {
        auto reached = TRY(reach(absolute, Goal::Program));
        ProgramLink link = TRY(open_program(reached->handle.get(), reached->shown, reached->st));
        link.role = role;
        link.path = absolute;
        return link;
    }

    // A name that a search looks up and does not find there (in a folder on PATH before the one a program is
    // found in): nobody but the user, root or `owner` (the found program's) may be able to put something at
    // it later, on any way to it. `entry` is the folder as PATH names it.
    Status walk_absent(const fs::path& absolute, const std::string& entry, uid_t owner) {
        absent_fix_ = fmt::format("take {} off PATH", entry);
        TRY(reach(absolute, Goal::Absent));
        return owners_allow(owner, absent_fix_);
    }

    // A folder that a search looks programs or libraries up in, later and by name: every folder on the way to it
    // as on the way to a program, and the folder itself the user's or root's, where nobody else may add a name,
    // sticky or not. False where no folder is there.
    Result<bool> walk_search_folder(const fs::path& absolute) {
        auto reached = TRY(reach(absolute, Goal::Folder));
        if (!reached) return false;
        const struct stat& st = reached->st;
        if (st.st_uid != me_ && st.st_uid != 0)
            return fail("the folder {} belongs to {}, who could put programs there", reached->shown,
                        describe_user(st.st_uid));
        auto access = others_access(reached->handle.get(), Reach::Write);
        if (!access)
            return fail("the access list of the folder {} could not be read ({})", reached->shown,
                        access.error().display());
        if (access->write)
            return fail("the folder {} can be written by {} (mode {:04o}), who could put programs there",
                        reached->shown, access->writers, permission_bits(st));
        TRY(owners_allow(me_, {}));
        return true;
    }

    // A word that names a path, which the program it is given to may start or read: the folders on its way as
    // on the way to a program, and, where it is a regular file, the file as a link of the chain. A name not
    // there yet is one nobody else may make later.
    Result<std::optional<ProgramLink>> walk_word(const fs::path& absolute) {
        absent_fix_ = "name a path in folders of yours";
        auto reached = TRY(reach(absolute, Goal::Word));
        if (!reached) {
            TRY(owners_allow(me_, absent_fix_));
            return std::nullopt;
        }
        ProgramLink link = TRY(open_program(reached->handle.get(), reached->shown, reached->st));
        link.role = ProgramLink::Role::Named;
        link.path = absolute;
        return link;
    }

private:
    enum class Goal { Program, Absent, Folder, Word };

    struct Reached {
        UniqueFd handle;
        struct stat st;
        std::string shown;
    };

    Result<std::optional<Reached>> reach(const fs::path& absolute, Goal goal) {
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
            if (!at && errno == ENOENT && (goal == Goal::Absent || goal == Goal::Word)) {
                TRY(nobody_else_adds(folders.back().get(), joined(real), next));
                return std::nullopt;
            }
            if (!at && (errno == ENOENT || errno == ENOTDIR) && goal == Goal::Folder) return std::nullopt;
            if (!at) return std::unexpected(sys_error(errno).context("{}", next));
            struct stat st {};
            if (::fstat(at.get(), &st) != 0) return std::unexpected(sys_error(errno).context("{}", next));
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me_ && st.st_uid != 0)
                    return fail(
                        "the link {} on its way belongs to {}, who could point it anywhere; remove the link if "
                        "the folder that holds it lets you, or name the program by a way that does not pass it",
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
            if (goal == Goal::Folder) {
                if (!last || !S_ISDIR(st.st_mode)) return std::nullopt;
                return Reached{std::move(at), st, next};
            }
            if (goal == Goal::Word && !last) return std::nullopt;
            // Where a word names a folder, what is then looked up in it is as safe as the folder.
            if (goal == Goal::Word && S_ISDIR(st.st_mode)) {
                TRY(look_at_folder(at.get(), next));
                return std::nullopt;
            }
            // Whatever stands at a name the search passes by is as safe as the folder it stands in.
            if (goal == Goal::Absent || (goal == Goal::Word && !S_ISREG(st.st_mode))) return std::nullopt;
            if (!S_ISREG(st.st_mode)) return fail("{} is not a regular file", next);
            if (!last) return std::unexpected(sys_error(ENOTDIR).context("{}", next));
            return Reached{std::move(at), st, next};
        }
        if (goal == Goal::Folder) {
            struct stat st {};
            if (::fstat(folders.back().get(), &st) != 0)
                return std::unexpected(sys_error(errno).context("{}", joined(real)));
            return Reached{std::move(folders.back()), st, joined(real)};
        }
        if (goal == Goal::Word) {
            TRY(look_at_folder(folders.back().get(), joined(real)));
            return std::nullopt;
        }
        if (goal == Goal::Absent) return std::nullopt;
        return fail("{} is not a regular file", absolute.string());
    }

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
    // for it: no name is looked up again. Who else could write it is told, not judged.
    Result<ProgramLink> open_program(int handle, const std::string& shown, const struct stat& seen) {
        auto opened = open_for_reading(fmt::format("/proc/self/fd/{}", handle));
        if (!opened) return std::unexpected(std::move(opened).error().context("{}", shown));
        File file = std::move(*opened);
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) return std::unexpected(sys_error(errno).context("{}", shown));
        if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
            return fail("{} changed while the launcher looked at it", shown);
        TRY(owners_allow(st.st_uid, "move it to a folder of yours"));
        auto access = others_access(file.fd(), Reach::Write);
        if (!access) return fail("{}: it could not be looked at ({})", shown, access.error().display());
        return ProgramLink{ProgramLink::Role::Program,
                           fs::path(shown),
                           fs::path(shown),
                           std::move(file),
                           static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::uint32_t>(st.st_uid),
                           std::move(*access)};
    }

    // A folder of another user's on the way is theirs to fill, unless the program is theirs too.
    Status owners_allow(uid_t owner, const std::string& fix) const {
        for (const auto& above : passed_)
            if (above.owner != me_ && above.owner != 0 && above.owner != owner)
                return fail("the folder {} on its way belongs to {}, who could put another program in its place{}{}",
                            above.path, describe_user(above.owner), fix.empty() ? "" : "; ", fix);
        return {};
    }

    // `missing` is not in `folder`, which has passed the look; but where others may add names (a sticky
    // folder), they could make it later.
    Status nobody_else_adds(int folder, const std::string& shown, const std::string& missing) const {
        struct stat st {};
        if (::fstat(folder, &st) != 0) return std::unexpected(sys_error(errno).context("{}", shown));
        auto access = others_access(folder, Reach::Write);
        if (!access)
            return fail(
                "the access list of the folder {} could not be read ({}), so whoever it lets in could put "
                "a program there",
                shown, access.error().display());
        if (!access->write) return {};
        std::string fix = absent_fix_;
        if (st.st_uid == me_)
            fix += fmt::format(", or take their write permission away ({})", write_fix_commands(*access, shown));
        return fail("{} does not exist, and {} may make it in {} (mode {:04o}) and put a program there; {}", missing,
                    access->writers, shown, permission_bits(st), fix);
    }

    uid_t me_;
    std::vector<Passed> passed_;
    // What takes an absent name out of others' reach: the folder on PATH it is looked up in off PATH, say.
    std::string absent_fix_;
};

// A script's first line as the kernel reads it: the interpreter's name, and the rest as its one argument.
struct ScriptLine {
    // Empty where the kernel finds none it could start.
    std::string interpreter;
    std::optional<std::string> argument;
};

// Nothing for a program the kernel loads itself.
std::optional<ScriptLine> script_line(const File& file) {
    std::string head(kScriptHeadSize, '\0');
    const ssize_t n = ::pread(file.fd(), head.data(), head.size(), 0);
    if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
    // Past what was read, the kernel's buffer holds NUL bytes, and its search for the line's end stops at one.
    std::fill(head.begin() + n, head.end(), '\0');
    std::size_t end = head.find('\n');
    if (end == std::string::npos || end > head.find('\0')) {
        // No end of line: the interpreter's name must end within the buffer, or it may have been cut short.
        const std::size_t name = head.find_first_not_of(" \t", 2);
        if (name == std::string::npos || head.find_first_of(std::string_view(" \t\0", 3), name) == std::string::npos)
            return ScriptLine{};
        end = kScriptHeadSize - 1;
    }
    std::string_view line(head.data() + 2, end - 2);
    line = line.substr(0, line.find('\0'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    const std::size_t name_end = std::min(line.find_first_of(" \t"), line.size());
    ScriptLine parsed{std::string(line.substr(0, name_end)), std::nullopt};
    line.remove_prefix(name_end);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (!line.empty()) parsed.argument = std::string(line);
    return parsed;
}

Result<ProgramLink> checked_link(const fs::path& path, ProgramLink::Role role) {
    return ProgramWalk(::geteuid()).walk(path, role);
}

// A relative name is looked up from the working folder.
fs::path from_folder(const fs::path& folder, const fs::path& name) { return name.is_absolute() ? name : folder / name; }

// What a kernel's start is given: the name the program was started by, where it was found, and the working
// folder and environment it starts with.
struct ChainStart {
    std::string name;
    fs::path path;
    std::vector<std::string> environment;
    fs::path folder;
    // What env gives it after its name, as far as it is known (the last the script's name): where it is env
    // again, what that env starts.
    std::vector<std::string> arguments;
};

// A program of another user's found along PATH is nobody's choice where others may add names: anyone could
// have put it there.
Status placed_by_its_owner(const ProgramLink& found, const std::string& entry) {
    if (found.owner == ::geteuid() || found.owner == 0) return {};
    const fs::path folder = found.real.parent_path();
    // not a file: the folder the program lies in, a handle to ask who else may write it
    UniqueFd handle(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!handle) return std::unexpected(sys_error(errno).context("{}", folder.string()));
    auto access = others_access(handle.get(), Reach::Write);
    if (access && !access->write) return {};
    return fail(
        "{} belongs to {}, and {} may put programs in {}, so it need not be the one you meant; take {} off "
        "PATH",
        found.real.string(), describe_user(found.owner), access ? access->writers : "others", folder.string(), entry);
}

// The program that env starts, as execvp finds it: as named where the name holds a slash; else in the first
// folder on PATH that holds an executable regular file of that name, where a folder before it must let
// nobody else put one there later.
Result<std::pair<ChainStart, ProgramLink>> env_program(detail::EnvStart start) {
    constexpr auto role = ProgramLink::Role::StartedByEnv;
    ChainStart next{
        start.command, {}, std::move(start.environment), std::move(start.folder), std::move(start.arguments)};
    if (start.command.find('/') != std::string::npos) {
        next.path = from_folder(next.folder, start.command);
        auto found = TRY(checked_link(next.path, role));
        return std::pair{std::move(next), std::move(found)};
    }
    const std::string search =
        detail::environment_value(next.environment, "PATH").value_or(std::string(kDefaultSearchPath));
    std::vector<std::pair<fs::path, std::string>> before;
    for (std::size_t at = 0;;) {
        const std::size_t colon = std::min(search.find(':', at), search.size());
        const std::string entry = search.substr(at, colon - at);
        // An empty entry is the working folder.
        const fs::path candidate = from_folder(next.folder, entry) / start.command;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
            auto found = TRY(checked_link(candidate, role));
            const std::string shown = entry.empty() ? "the empty entry (the working folder)" : entry;
            TRY(placed_by_its_owner(found, shown));
            for (const auto& [ahead, ahead_entry] : before)
                if (auto absent = ProgramWalk(::geteuid()).walk_absent(ahead, ahead_entry, found.owner); !absent)
                    return std::unexpected(std::move(absent).error().context("env looks for {} in {} before {}",
                                                                             start.command, ahead_entry, shown));
            next.name = entry.empty() ? start.command : entry + "/" + start.command;
            next.path = candidate;
            return std::pair{std::move(next), std::move(found)};
        }
        before.emplace_back(candidate, entry.empty() ? "the empty entry (the working folder)" : entry);
        if (colon == search.size()) break;
        at = colon + 1;
    }
    return fail("env finds no program {} on PATH ({})", start.command, search);
}

// Whether `link`, started by the name `name`, is the program `tool` (by either name) that the kernel loads itself.
bool is_tool(const ProgramLink& link, const fs::path& name, std::string_view tool) {
    return (name.filename() == tool || link.real.filename() == tool) && !script_line(link.file);
}

// Words that name a path (hold a slash), from the folder the program starts in: a program a first line names
// may start or read any of them (`linux64 /opt/x/game`, `flock /dev/null game`), whatever it is called.
Status walk_words(const std::vector<std::string>& words, const fs::path& folder, const fs::path& script,
                  std::vector<ProgramLink>& chain) {
    for (const auto& word : words) {
        if (word.find('/') == std::string::npos) continue;
        auto named = ProgramWalk(::geteuid()).walk_word(from_folder(folder, word));
        if (!named)
            return std::unexpected(
                std::move(named).error().context("{} on the first line of {}", word, script.string()));
        if (*named) chain.push_back(std::move(**named));
    }
    return {};
}

// The words the kernel hands over as one argument after the interpreter's name, as blanks part them.
std::vector<std::string> blank_words(const std::optional<std::string>& argument) {
    std::vector<std::string> words;
    if (!argument) return words;
    std::string_view rest(*argument);
    while (!rest.empty()) {
        const std::size_t begin = rest.find_first_not_of(" \t");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return words;
}

// `scripts` are what the kernel goes through in one start, each the interpreter of the one before.
std::unexpected<Error> too_deep(const std::vector<fs::path>& scripts) {
    std::string names;
    for (const auto& script : scripts) names += (names.empty() ? "" : ", then ") + script.string();
    return fail(
        "{} starts scripts {} deep, each the interpreter of the one before ({}), and the kernel goes no deeper "
        "than {} (it answers \"Too many levels of symbolic links\"); name on one of their first lines a program "
        "the kernel loads itself, so that the chain is shorter",
        scripts.front().string(), scripts.size(), names, kScriptLimit);
}

}  // namespace

Result<CheckedProgram> open_checked_program(const fs::path& program,
                                            const std::vector<std::pair<std::string, std::string>>& added) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(program, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("{}", program.string()));
    CheckedProgram checked;
    checked.chain.push_back(TRY(checked_link(absolute, ProgramLink::Role::Program)));
    // The kernel starts an interpreter's interpreter too, a few deep, and env starts a program of its own;
    // each is looked at as the program was, and is a link of the chain. The working folder is the program's own.
    ChainStart start{absolute.string(), absolute, {}, absolute.parent_path(), {}};
    std::vector<fs::path> scripts;
    std::vector<ProgramLink> named;
    int env_starts = 0;
    for (;;) {
        const auto line = script_line(checked.chain.back().file);
        if (!line) break;
        if (checked.chain.size() == 1) start.environment = detail::child_environment(added);
        scripts.push_back(start.path);
        if (scripts.size() > static_cast<std::size_t>(kScriptLimit)) return too_deep(scripts);
        if (line->interpreter.empty())
            return fail("the interpreter on the first line of {} cannot be started", start.path.string());
        const fs::path path = from_folder(start.folder, line->interpreter);
        auto interpreter = checked_link(path, ProgramLink::Role::Interpreter);
        if (!interpreter)
            return std::unexpected(std::move(interpreter).error().context("its interpreter {}", path.string()));
        std::string context = fmt::format("{} on the first line of {}", path.string(), start.path.string());
        const bool env = is_tool(*interpreter, path, "env");
        checked.chain.push_back(std::move(*interpreter));
        const fs::path script = start.path;
        const fs::path line_folder = start.folder;
        if (!env) {
            TRY(walk_words(blank_words(line->argument), line_folder, script, named));
            start.name = line->interpreter;
            start.path = path;
            continue;
        }
        // env is what the kernel ends at; what it starts begins a start of its own, and may be env again. The
        // line's other words are walked once what env starts was looked at as env finds it.
        auto told = detail::env_start(line->argument, start.name, std::move(start.environment), start.folder);
        for (bool first = true;; first = false) {
            if (++env_starts > kEnvStartLimit)
                return fail("{} starts a program that starts env again, and so on without end", context);
            if (!told) return std::unexpected(std::move(told).error().context("{}", context));
            const std::vector<std::string> split = std::move(told->split_words);
            const fs::path env_folder = told->folder;
            // "… starts env, which starts mygame-run": each start after the first hangs off the one before.
            context = first ? fmt::format("{} starts {}", context, told->command)
                            : fmt::format("{}, which starts {}", context, told->command);
            auto found = env_program(std::move(*told));
            if (!found) return std::unexpected(std::move(found).error().context("{}", context));
            start = std::move(found->first);
            const bool again = is_tool(found->second, start.name, "env");
            checked.chain.push_back(std::move(found->second));
            if (first) TRY(walk_words(blank_words(line->argument), line_folder, script, named));
            TRY(walk_words(split, env_folder, script, named));
            if (!again) break;
            told = detail::env_start(std::move(start.arguments), std::move(start.environment), start.folder);
        }
        scripts.clear();
    }
    // After the programs that start one another, which the chain gives in their order; a line's words and env's
    // split of them may name one file twice, or one the chain holds already.
    for (auto& link : named) {
        const bool known = std::any_of(checked.chain.begin(), checked.chain.end(), [&](const ProgramLink& seen) {
            return seen.device == link.device && seen.inode == link.inode;
        });
        if (!known) checked.chain.push_back(std::move(link));
    }
    return checked;
}

namespace detail {

Result<bool> search_folder_passes(const fs::path& folder) {
    return ProgramWalk(::geteuid()).walk_search_folder(folder);
}

Result<bool> preloaded_file_passes(const fs::path& file) {
    auto link = ProgramWalk(::geteuid()).walk(file, ProgramLink::Role::Named);
    if (!link && (link.error().detail() == ENOENT || link.error().detail() == ENOTDIR)) return false;
    if (!link) return std::unexpected(std::move(link).error());
    if (link->owner != ::geteuid() && link->owner != 0)
        return fail("{} belongs to {}, who could change what it holds", link->real.string(),
                    describe_user(link->owner));
    if (link->others.write) return fail("{} can be written by {}", link->real.string(), link->others.writers);
    return true;
}

}  // namespace detail

std::optional<bool> open_for_writing_elsewhere(const File& file) {
    // Were a writer to open it while the lease is held, the kernel would tell the holder with a signal: one
    // whose default is to be ignored, not SIGIO's, which ends the process.
    if (::fcntl(file.fd(), F_SETSIG, SIGURG) != 0) return std::nullopt;
    if (::fcntl(file.fd(), F_SETLEASE, F_RDLCK) == 0) {
        (void)::fcntl(file.fd(), F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN) return true;
    return std::nullopt;
}

}  // namespace mv::platform
