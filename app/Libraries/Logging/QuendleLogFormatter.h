// QuendleLogFormatter: turns one log message of the logging framework into one text line:
//
//   "<level> | <file> <function> line <line> <yyyy/MM/dd HH:mm:ss:SSS> | <message>\n"
//
// with the level names "Error", "Waring", "Info", "Debug" and "Verbose" (any other flag). The
// time uses the 24-hour clock, the default locale and the default time zone.
//
// A formatter knows how many loggers use it. While it serves more than one it keeps a date
// formatter per thread, since loggers may format on different threads at once; with a single
// logger it keeps one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Value.h"

namespace platform {
class DateFormatter;
}

namespace quendle {

class QuendleLogFormatter {
public:
    struct Message {
        unsigned flag = 0;
        std::string file;      // the source file's name without directory and extension
        std::string function;
        uint64_t line = 0;
        platform::Date timestamp;
        std::string message;
    };

    QuendleLogFormatter();
    ~QuendleLogFormatter();

    static const char* levelName(unsigned flag);
    // "dir/LinkBaseMessage.cpp" -> "LinkBaseMessage".
    static std::string fileNameFromPath(std::string_view path);

    std::string formatLogMessage(const Message& message);
    std::string stringFromDate(platform::Date date);

    // The framework tells the formatter when a logger starts and stops using it.
    void didAddToLogger();
    void willRemoveFromLogger();
    int32_t atomicLoggerCount() const { return atomicLoggerCount_.load(); }

private:
    std::atomic<int32_t> atomicLoggerCount_{0};
    std::once_flag threadUnsafeDateFormatterOnce_;
    std::shared_ptr<platform::DateFormatter> threadUnsafeDateFormatter_;
};

}  // namespace quendle
