#include "mv/home/log.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "detail.hpp"

namespace mv::home {

using detail::something_exists;

namespace {

constexpr std::uint64_t kTicksPerDay = 864000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

struct CivilTime {
    std::uint64_t year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970 to a proleptic Gregorian date (the civil-from-days method); unsigned throughout,
// since no time before 1970 reaches here.
CivilTime civil_time(std::uint64_t file_time) {
    if (file_time < kUnixEpochFileTime) file_time = kUnixEpochFileTime;
    const std::uint64_t d = file_time - kUnixEpochFileTime;
    const std::uint64_t days = d / kTicksPerDay;
    const std::uint64_t secs = (d / kTicksPerSecond) % 86400;
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z - era * 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(secs / 3600),
            static_cast<unsigned>(secs % 3600 / 60),
            static_cast<unsigned>(secs % 60)};
}

// Whether a name in the logs folder is one of this log's rotated files: "YYYY-...-{stem}-...{ext}".
bool is_rotated_name(std::string_view name, std::string_view stem, std::string_view ext) {
    return name.find(fmt::format("-{}-", stem)) != std::string_view::npos && name.ends_with(ext) && name.size() >= 5 &&
           name[4] == '-';
}

}  // namespace

std::string format_log_timestamp(std::uint64_t file_time) {
    auto t = civil_time(file_time);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string format_log_date(std::uint64_t file_time) {
    auto t = civil_time(file_time);
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

void append_log_line(const fs::path& logs_dir, std::string_view file_name, std::string_view text,
                     std::uint64_t file_time) {
    if (!create_dirs(logs_dir)) return;
    const fs::path path = logs_dir / file_name;
    // Shared for reading, writing, renaming and deleting (Windows' default shares none of that): another
    // instance may rotate the log while this one appends. A link or a pipe planted at the name gets no line.
    auto file = open_in_place(path, Access::Append);
    if (!file) return;
    // The whole line goes out in one append, so lines of two threads or processes never interleave.
    const std::string line = fmt::format("[{}] {}\n", format_log_timestamp(file_time), text);
#ifdef _WIN32
    // Windows appends one write whole; wine seeks to the end, then writes, so two writers can overwrite
    // each other there. A lock on the file for the one write keeps lines whole on both; closing frees it.
    (void)file->lock();
#endif
    (void)file->write_all(line);
}

void Log::append_log(std::string_view file_name, std::string_view text) const {
    append_log_line(layout_.logs_dir(), file_name, text, clock_());
}

Status rotate_log_file(const fs::path& folder, std::string_view file_name, const FileTimeClock& clock) {
    const std::string name(file_name);
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);

    const fs::path log = folder / name;
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    if (ec || size == 0) return {};

    const std::string date = format_log_date(clock());
    fs::path target;
    for (std::uint64_t n = 1;; ++n) {
        target = folder / fmt::format("{}-{}-{}{}", date, stem, n, ext);
        if (!something_exists(target)) break;
    }
    fs::rename(log, target, ec);
    if (ec) return std::unexpected(os_error(ec));

    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(os_error(ec));
    std::vector<fs::path> rotated;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string entry = it->path().filename().string();
        if (utf8::is_valid(entry) && is_rotated_name(entry, stem, ext)) rotated.push_back(it->path());
    }
    // Byte order of the names: older dates first, and within a day the counters as text (1, 10, 2).
    std::sort(rotated.begin(), rotated.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (std::size_t i = 0; i + kRotatedLogsKept < rotated.size(); ++i) {
        std::error_code ignored;
        fs::remove(rotated[i], ignored);
    }
    return {};
}

Status rotate_logs(const fs::path& logs_dir, std::string_view file_name, const FileTimeClock& clock) {
    TRY(create_dirs(logs_dir));
    (void)rotate_log_file(logs_dir, file_name, clock);
    // No truncation: when the rename failed, the old lines stay and new ones follow them.
    auto created = open_in_place(logs_dir / file_name, Access::Write);
    if (!created) return std::unexpected(std::move(created).error());
    return created->close();
}

}  // namespace mv::home
