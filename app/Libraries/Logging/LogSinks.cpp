/*
 * Connects spdlog to the application's formatter and keeps dated log files within limits of size
 * and number. A message arrives in sink_it_, which changes file through openFor when its time lies
 * outside the current day, has FormatterAdapter make the text, and starts another part when that
 * text would not fit. Both ways of changing file end in openPart, which also prunes old files. The
 * base sink's lock is held throughout sink_it_.
 */
#include "app/Libraries/Logging/LogSinks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/console/Console.h"
#include "platform/locale/Calendar.h"
#include "platform/locale/DateFormatter.h"
#include "platform/storage/KeptFile.h"

namespace quendle::logging {

// Critical and err share flag 1, so critical comes back from levelForFlag as err.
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

// Expects a single flag: a combination such as 3 matches no case and becomes trace.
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
    // Floors rather than truncates, so times before 1970 also go to the earlier microsecond:
    // -0.0000015 s becomes -2, not -1.
    const auto micros = static_cast<int64_t>(std::floor(date.secondsSince1970 * 1e6));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(micros)));
}

platform::Date toDate(std::chrono::system_clock::time_point time) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return platform::Date{static_cast<double>(micros) / 1e6};
}

// Each adapter, clones included, announces itself to the shared formatter here and signs off in
// its destructor, so the calls stay paired.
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
    // The range is as long as the level's name and starts where the line starts, so the formatter
    // must put that name first.
    msg.color_range_end = dest.size() + std::string_view(QuendleLogFormatter::levelName(m.flag)).size();
    dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> FormatterAdapter::clone() const { return std::make_unique<FormatterAdapter>(formatter_); }

namespace {

// The day and part of a log file's name "<base>_<yyyy-MM-dd>.log" or "<base>_<yyyy-MM-dd>_<n>.log"
// (n from 2); none for any other name.
struct LogFileName {
    std::string day;
    unsigned part = 1;
};

std::optional<LogFileName> parseLogFileName(const std::string& name, const std::string& base) {
    const std::string prefix = base + "_";
    constexpr std::string_view kExtension = ".log";
    // The minimum of prefix, ten date characters and extension (22 for base "Quendle") keeps the
    // fixed positions read below within the text.
    if (name.size() < prefix.size() + 10 + kExtension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
        return std::nullopt;
    const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - kExtension.size());
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string day = rest.substr(0, 10);
    if (!digits(day.substr(0, 4)) || day[4] != '-' || !digits(day.substr(5, 2)) || day[7] != '-' ||
        !digits(day.substr(8, 2)))
        return std::nullopt;
    if (rest.size() == 10) return LogFileName{day, 1};
    const std::string part = rest.substr(10);
    // One to five digits without a leading zero keep stoul within 99999 and give each part one
    // spelling. "_1" is refused below, since part 1 carries no suffix.
    if (part.size() < 2 || part.size() > 6 || part[0] != '_' || !digits(part.substr(1)) || part[1] == '0')
        return std::nullopt;
    const unsigned n = static_cast<unsigned>(std::stoul(part.substr(1)));
    if (n < 2) return std::nullopt;
    return LogFileName{day, n};
}

}  // namespace

RollingFileSink::RollingFileSink(std::string directory, std::string baseName, size_t maximumFiles,
                                 size_t maximumFileSize)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      maximumFiles_(maximumFiles),
      maximumFileSize_(maximumFileSize) {
    // Files of earlier runs beyond the limit go at once, also after a gap of days.
    prune();
}

std::vector<std::string> RollingFileSink::sortedLogFilePaths() const {
    std::vector<std::pair<LogFileName, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
        std::error_code kind;
        if (!entry.is_regular_file(kind)) continue;
        if (auto name = parseLogFileName(entry.path().filename().string(), baseName_))
            found.emplace_back(std::move(*name), entry.path().string());
    }
    // Newest first: yyyy-MM-dd sorts by date as plain text, while parts compare as numbers, so 10
    // comes before 9.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.day != b.first.day) return a.first.day > b.first.day;
        return a.first.part > b.first.part;
    });
    std::vector<std::string> paths;
    for (auto& [name, path] : found) paths.push_back(std::move(path));
    return paths;
}

std::string RollingFileSink::currentFilePath() {
    // The base sink holds this lock while a line is written, so the answer waits for a change of
    // file to finish.
    std::lock_guard lock(mutex_);
    return open_ ? file_.filename() : std::string();
}

std::string RollingFileSink::partPath(unsigned part) const {
    return directory_ + "/" + baseName_ + "_" + day_ + (part > 1 ? "_" + std::to_string(part) : "") + ".log";
}

void RollingFileSink::openFor(std::chrono::system_clock::time_point time) {
    const platform::Date date = toDate(time);
    const platform::Calendar calendar = platform::Calendar::current();
    const auto day = calendar.rangeOfUnit(platform::Calendar::Day, date);
    // The calendar knows days of 23 or 25 hours; without its answer, the 24 hours from this
    // message serve as the day.
    dayStart_ = toTimePoint(day ? day->start : date);
    nextDay_ = toTimePoint(day ? platform::Date{day->start.secondsSince1970 + day->length}
                               : platform::Date{date.secondsSince1970 + 86400});
    platform::DateFormatter f;
    // This locale keeps the digits ASCII, which parseLogFileName needs to recognise the file
    // later.
    f.setLocale(platform::Locale("en_US_POSIX"));
    f.setDateFormat("yyyy-MM-dd");
    day_ = f.stringFromDate(date);
    // The day's newest part is continued (a run started later the same day).
    unsigned part = 1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
        const auto name = parseLogFileName(entry.path().filename().string(), baseName_);
        if (name && name->day == day_) part = std::max(part, name->part);
    }
    openPart(part);
}

void RollingFileSink::openPart(unsigned part) {
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    file_.close();
    // Cleared before the open that can throw: after a failure, sink_it_ drops lines until a
    // message from another day arrives.
    open_ = false;
    part_ = part;
    const std::string path = partPath(part);
    // A folder standing where the file belongs would refuse the day's lines, day after day.
    if (platform::isNonFileAtPath(path))
        platform::setAsideDamagedFile(path, "LogManager", "is not a file",
                                      [](const std::string& line) { platform::Console::log(line); });
    // Throws when the file cannot be opened; the day's bounds are set, so the same day does not
    // try again.
    file_.open(path, false);
    open_ = true;
    // An existing file is appended to, so what it already holds counts towards the limit.
    written_ = file_.size();
    prune();
}

// With a limit of 7 and 9 files, indexes 7 and 8 of the newest-first list go. The current file is
// spared even there, as when a message from an earlier day reopened an old one.
void RollingFileSink::prune() {
    const auto paths = sortedLogFilePaths();
    for (size_t i = maximumFiles_; i < paths.size(); ++i) {
        if (paths[i] == file_.filename()) continue;
        std::error_code ec;
        std::filesystem::remove(paths[i], ec);
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // An empty name means that no file was tried yet. The day includes its start but not its end;
    // a time before the start, as after a clock set back, also changes file.
    if (file_.filename().empty() || msg.time >= nextDay_ || msg.time < dayStart_) openFor(msg.time);
    if (!open_) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // With a limit of 2097152 bytes and 2097100 written, a line of 52 still fits and one of 80
    // opens the next part. An empty file takes even an oversized line, which would otherwise leave
    // an empty part behind.
    if (maximumFileSize_ > 0 && written_ > 0 && written_ + formatted.size() > maximumFileSize_) openPart(part_ + 1);
    file_.write(formatted);
    written_ += formatted.size();
}

void RollingFileSink::flush_() {
    if (open_) file_.flush();
}

}  // namespace quendle::logging
