#pragma once
// The launcher's one plain-text log: "[YYYY-MM-DD HH:MM:SS] text\n" lines in UTC, appended per call,
// set aside under a dated name at each windowed start with the newest twenty kept.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/clock.hpp"

namespace mv::home {

inline constexpr std::string_view kLogFileName = "launcher.log";
inline constexpr std::size_t kRotatedLogsKept = 20;

// A UTC clock read as a Windows file time: 100-nanosecond intervals since 1601-01-01.
using platform::FileTimeClock;
using platform::kUnixEpochFileTime;

// "YYYY-MM-DD HH:MM:SS" (year at least four digits); a time before 1970 shows as 1970-01-01 00:00:00.
std::string format_log_timestamp(std::uint64_t file_time);
// "YYYY-MM-DD" of the same calendar.
std::string format_log_date(std::uint64_t file_time);

// Appends one line to `logs_dir`/`file_name`, creating the folder when missing. Never fails towards the
// caller: a line that cannot be written is lost.
void append_log_line(const fs::path& logs_dir, std::string_view file_name, std::string_view text,
                     std::uint64_t file_time);

// The log as every part of the launcher writes it: the logs folder of the data folder, computed afresh
// for each line, and the clock.
class Log {
public:
    Log(Layout layout, FileTimeClock clock) : layout_(std::move(layout)), clock_(std::move(clock)) {}

    void append_log(std::string_view file_name, std::string_view text) const;
    void append(std::string_view text) const { append_log(kLogFileName, text); }

    const Layout& layout() const { return layout_; }
    const FileTimeClock& clock() const { return clock_; }

private:
    Layout layout_;
    FileTimeClock clock_;
};

// Sets the log aside (when it has content) and leaves an empty log under `file_name`. Start-up ignores
// the error.
Status rotate_logs(const fs::path& logs_dir, std::string_view file_name, const FileTimeClock& clock);

// Renames a non-empty `folder`/`file_name` to "{date}-{stem}-{n}{ext}" with the first free counter,
// then prunes the rotated files down to the newest twenty by name.
Status rotate_log_file(const fs::path& folder, std::string_view file_name, const FileTimeClock& clock);

}  // namespace mv::home
