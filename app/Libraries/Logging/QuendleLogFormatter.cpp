/*
 * Turns a log message into one text line and picks the date formatter that stamps its time. The
 * choice follows the count of loggers using this instance: above one, each thread has its own date
 * formatter; at zero or one, a member created on first use serves. The framework's add and remove
 * calls keep that count, so they have to come in pairs.
 */
#include "app/Libraries/Logging/QuendleLogFormatter.h"

#include "platform/locale/DateFormatter.h"
#include "platform/text/Format.h"

namespace quendle {

namespace {

constexpr const char* kTimeFormat = "yyyy/MM/dd HH:mm:ss:SSS";

std::shared_ptr<platform::DateFormatter> makeDateFormatter() {
    auto f = std::make_shared<platform::DateFormatter>();
    f->setDateFormat(kTimeFormat);
    return f;
}

}  // namespace

QuendleLogFormatter::QuendleLogFormatter() = default;
QuendleLogFormatter::~QuendleLogFormatter() = default;

// The flag is compared as a whole, not bit by bit: 3 (1 and 2 together) gives "Verbose".
const char* QuendleLogFormatter::levelName(unsigned flag) {
    switch (flag) {
        case 1: return "Error";
        case 2: return "Waring";
        case 4: return "Info";
        case 8: return "Debug";
        default: return "Verbose";
    }
}

std::string QuendleLogFormatter::fileNameFromPath(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot in first place is kept: ".profile" stays whole, while "a/b.tar.gz" gives "b.tar".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

std::string QuendleLogFormatter::formatLogMessage(const Message& m) {
    return platform::stringWithFormat("%@ | %@ %@ line %lu %@ | %@\n", levelName(m.flag), m.file, m.function,
                                      static_cast<unsigned long>(m.line), stringFromDate(m.timestamp), m.message);
}

std::string QuendleLogFormatter::stringFromDate(platform::Date date) {
    if (atomicLoggerCount_.load() > 1) {
        // One formatter per thread, shared by every formatter instance on that thread.
        thread_local std::shared_ptr<platform::DateFormatter> perThread;
        if (!perThread) perThread = makeDateFormatter();
        return perThread->stringFromDate(date);
    }
    // Created at most once per instance, and kept when the count later rises above one and falls
    // back.
    std::call_once(threadUnsafeDateFormatterOnce_, [this] { threadUnsafeDateFormatter_ = makeDateFormatter(); });
    return threadUnsafeDateFormatter_->stringFromDate(date);
}

void QuendleLogFormatter::didAddToLogger() { atomicLoggerCount_.fetch_add(1); }
void QuendleLogFormatter::willRemoveFromLogger() { atomicLoggerCount_.fetch_sub(1); }

}  // namespace quendle
