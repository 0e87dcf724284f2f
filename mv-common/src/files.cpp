#include "mv/common/files.hpp"

#include <atomic>
#include <charconv>
#include <climits>
#include <cerrno>
#include <cstring>
#include <random>

#include "mv/common/sys_io.hpp"
#include "mv/common/user_text.hpp"

namespace mv {

Error os_error(int errno_value) {
    return Error::format("{} (os error {})", std::strerror(errno_value), errno_value).with_detail(errno_value);
}

Error os_error(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return os_error(ec.value());
#ifdef _WIN32
    // Windows' own error codes: the number is not an errno value, the category has the system's text.
    if (ec.category() == std::system_category()) return Error::format("{} (os error {})", ec.message(), ec.value());
#else
    if (ec.category() == std::system_category()) return os_error(ec.value());
#endif
    return Error(ec.message());
}

namespace {

// A name's length as the system bounds it: bytes on Linux, UTF-16 units on Windows.
constexpr std::size_t kNameLimit = 255;
// The longest suffix temp_suffix() writes: a 10-digit process id and counter, and 6 hexadecimal digits.
constexpr std::size_t kLongestSuffix = std::string_view(".4294967295.4294967295.ffffff.tmp").size();
constexpr std::size_t kHashDigits = 8;

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How much of the system's name limit the bytes take.
std::size_t name_units([[maybe_unused]] std::string_view name) {
#ifdef _WIN32
    // A character of four UTF-8 bytes is a surrogate pair in UTF-16; the others are one unit each.
    std::size_t units = 0;
    for (char c : name) {
        if (!continuation_byte(c)) ++units;
        if ((static_cast<unsigned char>(c) & 0xF8) == 0xF0) ++units;
    }
    return units;
#else
    return name.size();
#endif
}

// FNV-1a: two long names that share their first bytes still differ in the cut form.
std::uint32_t name_hash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format(".{}.{}.{:x}.tmp", sys::process_id(), counter.fetch_add(1), rng() & 0xffffffu);
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::uint64_t limit) {
    File file = TRY(open_for_reading(path));
    return read_file(file, limit);
}

Result<std::string> read_file(File& file, std::uint64_t limit) {
    sys::FileInfo info;
    if (sys::file_info(file.fd(), info) != 0) return std::unexpected(os_error(errno));
    if (info.size > limit) return fail("file is larger than {} bytes", limit);
    std::string out;
    // A little room past the end lets a reader that looks ahead in blocks (the SIMD JSON reader reads up
    // to 64 bytes past its text) take the text where it lies rather than copy it.
    out.reserve(static_cast<std::size_t>(info.size) + 64);
    char buf[65536];
    for (;;) {
        const std::size_t n = TRY(file.read_some(buf, sizeof buf));
        if (n == 0) break;
        if (out.size() + n > limit) return fail("file is larger than {} bytes", limit);
        out.append(buf, n);
    }
    return out;
}

Status write_temporary_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    File file = TRY(create_fresh(path, mode));
    auto written = [&]() -> Status {
        TRY(file.write_all(bytes));
        TRY(file.sync());
        return file.close();
    }();
    if (!written) sys::remove_file(path);
    return written;
}

std::string temporary_target_part(std::string_view name) {
    if (name_units(name) + kLongestSuffix <= kNameLimit) return std::string(name);
    const std::size_t budget = kNameLimit - kLongestSuffix - 1 - kHashDigits;
    // Whole characters only, so that the cut form is still text where the name was.
    std::size_t end = 0;
    for (std::size_t next = 0; next < name.size(); end = next) {
        next = end + 1;
        while (next < name.size() && continuation_byte(name[next])) ++next;
        if (name_units(name.substr(0, next)) > budget) break;
    }
    return fmt::format("{}~{:08x}", name.substr(0, end), name_hash(name));
}

fs::path temporary_name_beside(const fs::path& path) {
    const auto u8name = path.filename().u8string();
    const std::string name(u8name.begin(), u8name.end());
    const std::string part = temporary_target_part(name);
    if (part == name) {
        fs::path tmp = path;
        tmp += temp_suffix();
        return tmp;
    }
    const std::string tmp_name = part + temp_suffix();
    return path.parent_path() / fs::path(std::u8string(tmp_name.begin(), tmp_name.end()));
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path tmp = temporary_name_beside(path);
    TRY(write_temporary_file(tmp, bytes, mode));
    if (sys::rename_replace(tmp, path) != 0) {
        const int err = errno;
        sys::remove_file(tmp);
        return std::unexpected(os_error(err));
    }
    return {};
}

std::optional<int> parse_pid_field(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<TemporaryNameParts> parse_temporary_name(std::string_view file_name) {
    // The fields of temp_suffix(), read from the end: the target's own name may hold dots and digits.
    if (!file_name.ends_with(".tmp")) return std::nullopt;
    std::string_view rest = file_name.substr(0, file_name.size() - 4);
    auto last_field = [&rest](std::string_view allowed) -> std::optional<std::string_view> {
        const auto dot = rest.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view field = rest.substr(dot + 1);
        if (field.empty() || field.find_first_not_of(allowed) != std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, dot);
        return field;
    };
    const auto random = last_field("0123456789abcdef");
    const auto counter = random ? last_field("0123456789") : std::nullopt;
    const auto pid_digits = counter ? last_field("0123456789") : std::nullopt;
    if (!pid_digits || rest.empty()) return std::nullopt;
    const auto pid = parse_pid_field(*pid_digits);
    if (!pid) return std::nullopt;
    return TemporaryNameParts{rest, *pid};
}

std::optional<int> atomic_write_temp_owner(std::string_view target_name, std::string_view file_name) {
    const auto parts = parse_temporary_name(file_name);
    if (!parts || parts->target_name != temporary_target_part(target_name)) return std::nullopt;
    return parts->pid;
}

Status write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    // The callers write under fixed names in folders that others can reach: a link planted at the name
    // would carry the bytes out of the folder, and a named pipe would hold the open until a reader came.
    // The file is cut only once it is known to be a regular file.
    File file = TRY(open_in_place(path, Access::Write, mode));
    TRY(file.resize(0));
    TRY(file.write_all(bytes));
    return file.close();
}

namespace {

// What create_dirs made or met at a name it was asked for: used only when it is a folder of this user's
// (or root's that nobody else may write), reached, if through a link, by one of this user's or root's.
Status usable_folder(const fs::path& path) {
    sys::FolderLook look;
    if (sys::look_at_folder(path, look) != 0) return std::unexpected(os_error(errno));
    if (!look.folder) return std::unexpected(os_error(ENOTDIR));
    if (!look.usable) return fail("{} belongs to {}: not used", path.string(), describe_user(look.owner));
    return {};
}

}  // namespace

Status create_dirs(const fs::path& path) {
    if (path.empty()) return {};
    // Made just now, it is still looked at: someone who may write the parent could have put their own in
    // its place, and a mount can give every folder to another user.
    if (sys::make_folder(path) == 0) return usable_folder(path);
    int err = errno;
    if (err == ENOENT) {
        // Made from the top down, each missing folder as private as the last one. Only missing parents are
        // made and looked at; those that stand already (/tmp, a home) are the caller's to judge.
        const fs::path parent = path.parent_path();
        if (parent.empty() || parent == path) return std::unexpected(os_error(err));
        TRY(create_dirs(parent));
        if (sys::make_folder(path) == 0) return usable_folder(path);
        err = errno;
    }
    if (err != EEXIST) return std::unexpected(os_error(err));
    // Something stands there already: enough when it is a folder of the user's, or a link to one.
    return usable_folder(path);
}

bool is_own_folder(const fs::path& path) { return path.empty() ? false : static_cast<bool>(usable_folder(path)); }

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool is_plain_file(const fs::path& path, Links links) {
    std::error_code ec;
    const auto st = links == Links::Follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
    return !ec && st.type() == fs::file_type::regular;
}

std::optional<std::uint64_t> plain_file_size(const fs::path& path, Links links) {
    if (!is_plain_file(path, links)) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

}  // namespace mv
