#include "app/Libraries/Logging/LogSinks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/locale/Calendar.h"
#include "platform/locale/DateFormatter.h"

namespace quendle::logging {

unsigned flagForLevel(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err: return 1;
        case spdlog::level::warn: return 2;
        case spdlog::level::info: return 4;
        case spdlog::level::debug: return 8;
        default: return 16;
    }
}

spdlog::level::level_enum levelForFlag(unsigned flag) {
    switch (flag) {
        case 1: return spdlog::level::err;
        case 2: return spdlog::level::warn;
        case 4: return spdlog::level::info;
        case 8: return spdlog::level::debug;
        default: return spdlog::level::trace;
    }
}

std::chrono::system_clock::time_point toTimePoint(platform::Date date) {
    const auto micros = static_cast<int64_t>(std::floor(date.secondsSince1970 * 1e6));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(micros)));
}

platform::Date toDate(std::chrono::system_clock::time_point time) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return platform::Date{static_cast<double>(micros) / 1e6};
}

FormatterAdapter::FormatterAdapter(std::shared_ptr<QuendleLogFormatter> formatter) : formatter_(std::move(formatter)) {
    formatter_->didAddToLogger();
}

FormatterAdapter::~FormatterAdapter() { formatter_->willRemoveFromLogger(); }

void FormatterAdapter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    QuendleLogFormatter::Message m;
    m.flag = flagForLevel(msg.level);
    m.file = msg.source.filename ? QuendleLogFormatter::fileNameFromPath(msg.source.filename) : std::string();
    m.function = msg.source.funcname ? msg.source.funcname : "";
    m.line = static_cast<uint64_t>(msg.source.line);
    m.timestamp = toDate(msg.time);
    m.message.assign(msg.payload.data(), msg.payload.size());
    const std::string line = formatter_->formatLogMessage(m);
    // The console colours the level name.
    msg.color_range_start = dest.size();
    msg.color_range_end = dest.size() + std::string_view(QuendleLogFormatter::levelName(m.flag)).size();
    dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> FormatterAdapter::clone() const { return std::make_unique<FormatterAdapter>(formatter_); }

RollingFileSink::RollingFileSink(std::string directory, std::string baseName, size_t maximumFiles)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), maximumFiles_(maximumFiles) {
    // Files of earlier runs beyond the limit go at once, also after a gap of days.
    prune();
}

std::vector<std::string> RollingFileSink::sortedLogFilePaths() const {
    std::vector<std::string> paths;
    std::error_code ec;
    const std::string prefix = baseName_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
        const std::string name = entry.path().filename().string();
        // "<base>_yyyy-MM-dd.log"
        if (name.size() == prefix.size() + 14 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".log") == 0)
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end(), std::greater<>());
    return paths;
}

std::string RollingFileSink::currentFilePath() {
    std::lock_guard lock(mutex_);
    return open_ ? file_.filename() : std::string();
}

void RollingFileSink::openFor(std::chrono::system_clock::time_point time) {
    const platform::Date date = toDate(time);
    const platform::Calendar calendar = platform::Calendar::current();
    const auto day = calendar.rangeOfUnit(platform::Calendar::Day, date);
    dayStart_ = toTimePoint(day ? day->start : date);
    nextDay_ = toTimePoint(day ? platform::Date{day->start.secondsSince1970 + day->length}
                               : platform::Date{date.secondsSince1970 + 86400});
    platform::DateFormatter f;
    f.setLocale(platform::Locale("en_US_POSIX"));
    f.setDateFormat("yyyy-MM-dd");
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    file_.close();
    open_ = false;
    // Throws when the file cannot be opened; the day's bounds are set, so the same day does not
    // try again.
    file_.open(directory_ + "/" + baseName_ + "_" + f.stringFromDate(date) + ".log", false);
    open_ = true;
    prune();
}

void RollingFileSink::prune() {
    const auto paths = sortedLogFilePaths();
    for (size_t i = maximumFiles_; i < paths.size(); ++i) {
        if (paths[i] == file_.filename()) continue;
        std::error_code ec;
        std::filesystem::remove(paths[i], ec);
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (file_.filename().empty() || msg.time >= nextDay_ || msg.time < dayStart_) openFor(msg.time);
    if (!open_) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    file_.write(formatted);
}

void RollingFileSink::flush_() {
    if (open_) file_.flush();
}

}  // namespace quendle::logging
