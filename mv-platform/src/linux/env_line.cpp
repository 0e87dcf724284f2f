/*
 * Predicts what env starts when it is given a shebang line's argument and the script's name.
 * env_start walks env's options as its getopt does, stopping at the first word that is not an
 * option; -S splits a string with env_split_string and puts the words in place of the option, and
 * the walk starts again over them. Then -i, the -u names and NAME=VALUE words are applied to the
 * environment, and -C to the folder. Wherever env would fail or its result cannot be known,
 * env_cannot_tell refuses the whole line.
 */
#include "env_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

namespace mv::platform::detail {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> env_cannot_tell(std::string why) {
    return fail("the launcher cannot tell what env starts: {}", why);
}

// Only an exact name is removed: unsetting "PA" leaves "PATH=/bin", because the character after
// "PA" is 'T', not '='.
void env_unset(std::vector<std::string>& environment, std::string_view name) {
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
}

// The name is the text up to the first '=', so "X=a=b" sets X to "a=b", and "A=1" then "A=2"
// leaves only "A=2", at the end.
void env_assign(std::vector<std::string>& environment, const std::string& entry) {
    env_unset(environment, std::string_view(entry).substr(0, entry.find('=')));
    environment.push_back(entry);
}

// "-S": the words env makes of one string, with its quotes, escapes and ${NAME} (from the environment env was
// given).
Result<std::vector<std::string>> env_split_string(std::string_view s, const std::vector<std::string>& environment) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool dq = false;
    bool sq = false;
    // A quote starts a word even with nothing inside, so '' alone yields one empty word.
    const auto begin_word = [&] {
        if (!in_word) word.clear();
        in_word = true;
    };
    const auto end_word = [&] {
        if (in_word) words.push_back(word);
        in_word = false;
    };
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        switch (c) {
            // Inside the other kind of quote, the quote breaks out to the default case and is kept
            // as a plain character.
            case '\'':
                if (dq) break;
                sq = !sq;
                begin_word();
                ++i;
                continue;
            case '"':
                if (sq) break;
                dq = !dq;
                begin_word();
                ++i;
                continue;
            case ' ':
            case '\t':
            case '\n':
            case '\v':
            case '\f':
            case '\r':
                if (dq || sq) break;
                end_word();
                ++i;
                continue;
            case '#':
                // A comment, where a word would begin.
                if (in_word) break;
                end_word();
                return words;
            case '\\': {
                const char next = i + 1 < s.size() ? s[i + 1] : '\0';
                if (sq && next != '\\' && next != '\'') break;
                i += 2;
                switch (next) {
                    case '"':
                    case '#':
                    case '$':
                    case '\'':
                    case '\\': c = next; break;
                    // Outside double quotes, \_ separates words like a space; inside them it is a
                    // literal space.
                    case '_':
                        if (!dq) {
                            end_word();
                            continue;
                        }
                        c = ' ';
                        break;
                    case 'c':
                        if (dq) return env_cannot_tell("\\c in double quotes in -S");
                        end_word();
                        return words;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    case 'v': c = '\v'; break;
                    default: return env_cannot_tell(fmt::format("an escape env refuses in -S ({})", s));
                }
                begin_word();
                word += c;
                continue;
            }
            // Only ${NAME} expands. "$HOME" and "${1}" are refused. An unset name adds nothing and
            // starts no word, so "${UNSET}" alone yields no word, while "a${X}b" with X=1 yields
            // "a1b".
            case '$': {
                if (sq) break;
                const std::size_t close = s.find('}', i);
                const std::string_view name =
                    close == std::string_view::npos || s.substr(i, 2) != "${" ? "" : s.substr(i + 2, close - i - 2);
                const bool valid = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                                   std::all_of(name.begin(), name.end(), [](char n) {
                                       return std::isalnum(static_cast<unsigned char>(n)) || n == '_';
                                   });
                if (!valid) return env_cannot_tell(fmt::format("env expands only ${{NAME}} in -S ({})", s));
                if (const auto value = environment_value(environment, name)) {
                    begin_word();
                    word += *value;
                }
                i = close + 1;
                continue;
            }
            default: break;
        }
        begin_word();
        word += c;
        ++i;
    }
    if (dq || sq) return env_cannot_tell(fmt::format("a quote in -S is not closed ({})", s));
    end_word();
    return words;
}

// Signal options may carry "=value" and change nothing that is checked here; Quiet ones change
// nothing about the start; Prints ones make env only print.
enum class LongOption { IgnoreEnvironment, Null, Unset, Chdir, SplitString, Signal, Quiet, Prints };

struct KnownLong {
    std::string_view name;
    LongOption option;
};

constexpr std::array kLongOptions{
    KnownLong{"ignore-environment", LongOption::IgnoreEnvironment},
    KnownLong{"null", LongOption::Null},
    KnownLong{"unset", LongOption::Unset},
    KnownLong{"chdir", LongOption::Chdir},
    KnownLong{"split-string", LongOption::SplitString},
    KnownLong{"block-signal", LongOption::Signal},
    KnownLong{"default-signal", LongOption::Signal},
    KnownLong{"ignore-signal", LongOption::Signal},
    KnownLong{"list-signal-handling", LongOption::Quiet},
    KnownLong{"debug", LongOption::Quiet},
    KnownLong{"help", LongOption::Prints},
    KnownLong{"version", LongOption::Prints},
};

// As getopt_long takes a long option: by its whole name, or by a beginning that only it has.
Result<LongOption> env_long_option(std::string_view given) {
    // "--u" matches only "unset" and is taken; "--de" begins both "default-signal" and "debug" and
    // is refused.
    const KnownLong* found = nullptr;
    for (const auto& known : kLongOptions) {
        if (known.name == given) return known.option;
        if (known.name.starts_with(given)) {
            if (found) return env_cannot_tell(fmt::format("--{} could be more than one of its options", given));
            found = &known;
        }
    }
    if (!found) return env_cannot_tell(fmt::format("--{} is not an option it knows", given));
    return found->option;
}

}  // namespace

// The first NAME= entry wins; "NAME=" yields an empty string, and an absent name yields nothing.
std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

// The optional single argument from the shebang line comes first, then the script's path.
Result<EnvStart> env_start(const std::optional<std::string>& argument, const std::string& script,
                           std::vector<std::string> environment, fs::path folder) {
    std::vector<std::string> args;
    if (argument) args.push_back(*argument);
    args.push_back(script);
    return env_start(std::move(args), std::move(environment), std::move(folder));
}

Result<EnvStart> env_start(std::vector<std::string> args, std::vector<std::string> environment, fs::path folder) {
    // env's arguments as far as they are known; past them come the program's own.
    const auto beyond = [] { return env_cannot_tell("its arguments reach past the script's name"); };
    bool ignore_environment = false;
    std::vector<std::string> unset_names;
    std::optional<std::string> chdir;
    // -S expands ${NAME} from the environment env received, copied before -i, -u or assignments
    // touch it.
    const std::vector<std::string> given = environment;
    std::vector<std::string> split_words;
    // Options up to the first word that is none ("+" in env's getopt: no reordering).
    std::size_t i = 0;
    for (bool restart = false;; restart = false) {
        if (i >= args.size()) return beyond();
        const std::string arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" or a word without a leading dash ends the options.
        if (arg.size() < 2 || arg[0] != '-') break;
        // The value of an option that takes one: the rest of its word, else the next word.
        const auto value_after = [&](std::size_t at) -> Result<std::string> {
            if (at < arg.size()) return arg.substr(at);
            if (++i >= args.size()) return beyond();
            return args[i];
        };
        // With args ["-S -i prog", "script"] and i=0, args becomes ["-i", "prog", "script"] and
        // the walk restarts at 0, so "-i" is read as an option.
        const auto split_into_args = [&](const std::string& text) -> Status {
            auto words = TRY(env_split_string(text, given));
            split_words.insert(split_words.end(), words.begin(), words.end());
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            args = std::move(words);
            i = 0;
            restart = true;
            return {};
        };
        if (arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const LongOption option = TRY(env_long_option(name));
            const bool takes =
                option == LongOption::Unset || option == LongOption::Chdir || option == LongOption::SplitString;
            // Only options that take a value, and Signal options, accept "=value".
            if (eq != std::string::npos && !takes && option != LongOption::Signal)
                return env_cannot_tell(fmt::format("--{} takes no value", name));
            std::string value;
            if (takes) value = eq == std::string::npos ? TRY(value_after(arg.size())) : arg.substr(eq + 1);
            switch (option) {
                case LongOption::IgnoreEnvironment: ignore_environment = true; break;
                case LongOption::Unset: unset_names.push_back(value); break;
                case LongOption::Chdir: chdir = value; break;
                case LongOption::SplitString: TRY(split_into_args(value)); break;
                case LongOption::Signal:
                case LongOption::Quiet: break;
                case LongOption::Null: return env_cannot_tell("--null with a program is an error to it");
                case LongOption::Prints: return env_cannot_tell(fmt::format("--{} only prints", name));
            }
            // After -S, i already points at the first of the new words.
            if (!restart) ++i;
            continue;
        }
        // Short options may be grouped: in "-iuFOO", 'i' is read first, then 'u' takes "FOO". Once
        // an option has taken its value, the rest of the word belongs to it.
        for (std::size_t at = 1; at < arg.size() && !restart; ++at) {
            const char c = arg[at];
            if (c == 'i' || c == 'v') {
                ignore_environment |= c == 'i';
                continue;
            }
            if (c == '0') return env_cannot_tell("-0 with a program is an error to it");
            if (c != 'u' && c != 'C' && c != 'S')
                return env_cannot_tell(fmt::format("-{} is not an option it knows", c));
            const std::string value = TRY(value_after(at + 1));
            if (c == 'u') unset_names.push_back(value);
            if (c == 'C') chdir = value;
            if (c == 'S') TRY(split_into_args(value));
            break;
        }
        if (!restart) ++i;
    }
    // A lone "-" after the options acts like -i.
    if (i < args.size() && args[i] == "-") {
        ignore_environment = true;
        ++i;
    }
    // The order is: clear, then unset, then assign. So "env -i A=1 prog" passes only A=1.
    if (ignore_environment) environment.clear();
    for (const auto& name : unset_names) env_unset(environment, name);
    // Every word containing '=' counts as an assignment, up to the first word without one, which
    // is the program.
    for (; i < args.size() && args[i].find('=') != std::string::npos; ++i) env_assign(environment, args[i]);
    if (i >= args.size()) return beyond();
    if (args[i].empty()) return fail("env is given an empty program name");
    // -C is taken from the current folder, and an absolute -C path replaces it. An empty -C value,
    // or an empty folder with no -C, is refused.
    if (chdir) folder = chdir->empty() ? fs::path() : folder / *chdir;
    if (folder.empty()) return fail("env is given an empty folder to change to");
    std::vector<std::string> arguments(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    // The result holds the program name, the final environment, the folder, the program's
    // arguments, and every word that -S split.
    return EnvStart{args[i], std::move(environment), std::move(folder), std::move(arguments), std::move(split_words)};
}

}  // namespace mv::platform::detail
