// Private to the logging library: the spdlog pieces behind LogManager.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/file_helper.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "app/Libraries/Logging/QuendleLogFormatter.h"
#include "platform/core/Value.h"

namespace quendle::logging {

unsigned flagForLevel(spdlog::level::level_enum level);
spdlog::level::level_enum levelForFlag(unsigned flag);
std::chrono::system_clock::time_point toTimePoint(platform::Date date);
platform::Date toDate(std::chrono::system_clock::time_point time);

// Lets a QuendleLogFormatter format for a sink; the formatter counts each adapter as one logger.
class FormatterAdapter final : public spdlog::formatter {
public:
    explicit FormatterAdapter(std::shared_ptr<QuendleLogFormatter> formatter);
    ~FormatterAdapter() override;
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    std::shared_ptr<QuendleLogFormatter> formatter_;
};

// Daily rolling files "<base>_<yyyy-MM-dd>.log" in one directory. The day comes from each message's
// time stamp (local date, default time zone), so the files follow platform::Clock. A new file
// starts with the first message of a new day; an existing file of the same day is continued.
// A file never grows past `maximumFileSize` bytes (0: no limit): the line that would take it past
// starts the day's next file, "<base>_<yyyy-MM-dd>_2.log", then _3 and on (a single line larger
// than the limit gets a file of its own). So the kept files bound the disk the log takes.
// At start-up and whenever a file is opened, the oldest files beyond the limit are deleted.
// A file that cannot be opened (the folder cannot be made, the disk refuses) is reported once
// through the logger's error handler; that day's lines then reach the other sinks only, and the
// next day tries again.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RollingFileSink(std::string directory, std::string baseName, size_t maximumFiles, size_t maximumFileSize = 0);

    const std::string& directory() const { return directory_; }
    size_t maximumFiles() const { return maximumFiles_; }
    size_t maximumFileSize() const { return maximumFileSize_; }
    // The log files in the directory, newest first (by day, then by part within the day).
    std::vector<std::string> sortedLogFilePaths() const;
    std::string currentFilePath();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void openFor(std::chrono::system_clock::time_point time);
    // Opens part `part` of the current day (1: the file without a part number).
    void openPart(unsigned part);
    std::string partPath(unsigned part) const;
    void prune();

    std::string directory_;
    std::string baseName_;
    size_t maximumFiles_;
    size_t maximumFileSize_;
    spdlog::details::file_helper file_;
    bool open_ = false;  // file_ holds an open file (it keeps its name after a failed open)
    std::string day_;    // "yyyy-MM-dd" of the open file
    unsigned part_ = 1;
    size_t written_ = 0;  // bytes in the open file
    std::chrono::system_clock::time_point dayStart_{}, nextDay_{};
};

}  // namespace quendle::logging
