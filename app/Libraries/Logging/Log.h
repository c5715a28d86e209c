// The logging framework's statements. Every source file that logs declares its own level, the set
// of flags it lets through, and then uses the macros:
//
//     QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);          // error, warning and info
//     ...
//     QLogWarn("--- Response data small than the hearder");
//     QLogInfo("linked to %@ on port %d", host, port);   // the platform's format language (%@)
//
// A statement whose flag is outside its file's level compiles to nothing that runs. Errors are
// handed to the loggers synchronously (the call returns after they wrote the line); all other
// messages asynchronously. Every statement passes its file, function and line. Before LogManager
// has installed its loggers, statements are dropped.
//
// The file and function names may be any text, also one that the caller frees as soon as the call
// returns: a message waiting for the background writer holds its own copies of them.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/Format.h"

namespace quendle {

enum LogFlag : unsigned {
    LogFlagError = 1,
    LogFlagWarning = 2,
    LogFlagInfo = 4,
    LogFlagDebug = 8,
    LogFlagVerbose = 16,
};

enum LogLevel : unsigned {
    LogLevelOff = 0,
    LogLevelError = LogFlagError,
    LogLevelWarning = LogLevelError | LogFlagWarning,
    LogLevelInfo = LogLevelWarning | LogFlagInfo,
    LogLevelDebug = LogLevelInfo | LogFlagDebug,
    LogLevelVerbose = LogLevelDebug | LogFlagVerbose,
    LogLevelAll = ~0u,
};

namespace logging {

// True while loggers are installed.
bool hasLoggers();
// Writes out what the installed loggers hold (messages queued for the background writer included)
// and flushes their files. Does nothing while none are installed.
void flushLoggers();
// Hands one formatted message to every installed logger. `file` and `function` are copied before
// the call returns.
void dispatch(bool asynchronous, unsigned flag, std::string_view file, std::string_view function,
              unsigned long line, std::string message);

template <class... Args>
void logFormat(bool asynchronous, unsigned flag, std::string_view file, std::string_view function,
               unsigned long line, std::string_view format, const Args&... args) {
    if (!hasLoggers()) return;
    dispatch(asynchronous, flag, file, function, line, platform::stringWithFormat(format, args...));
}

}  // namespace logging
}  // namespace quendle

// Declares the log level of the current source file (once, at namespace scope).
#define QUENDLE_LOG_LEVEL(level) \
    namespace {                  \
    [[maybe_unused]] constexpr unsigned kQuendleFileLogLevel = (level); \
    }                            \
    static_assert(true, "")

#define QUENDLE_LOG(asynchronous, flag, function, ...)                                                        \
    do {                                                                                                      \
        if constexpr ((kQuendleFileLogLevel & (flag)) != 0)                                                   \
            ::quendle::logging::logFormat((asynchronous), (flag), __FILE__, (function), __LINE__, __VA_ARGS__); \
    } while (0)

#define QLogError(...) QUENDLE_LOG(false, ::quendle::LogFlagError, __func__, __VA_ARGS__)
#define QLogWarn(...) QUENDLE_LOG(true, ::quendle::LogFlagWarning, __func__, __VA_ARGS__)
#define QLogInfo(...) QUENDLE_LOG(true, ::quendle::LogFlagInfo, __func__, __VA_ARGS__)
#define QLogDebug(...) QUENDLE_LOG(true, ::quendle::LogFlagDebug, __func__, __VA_ARGS__)
#define QLogVerbose(...) QUENDLE_LOG(true, ::quendle::LogFlagVerbose, __func__, __VA_ARGS__)

// The same with an explicit function name, for statements that name their function the way the
// rest of the log does ("-[LinkManager heartbeat]").
#define QLogErrorIn(function, ...) QUENDLE_LOG(false, ::quendle::LogFlagError, function, __VA_ARGS__)
#define QLogWarnIn(function, ...) QUENDLE_LOG(true, ::quendle::LogFlagWarning, function, __VA_ARGS__)
#define QLogInfoIn(function, ...) QUENDLE_LOG(true, ::quendle::LogFlagInfo, function, __VA_ARGS__)
#define QLogDebugIn(function, ...) QUENDLE_LOG(true, ::quendle::LogFlagDebug, function, __VA_ARGS__)
#define QLogVerboseIn(function, ...) QUENDLE_LOG(true, ::quendle::LogFlagVerbose, function, __VA_ARGS__)
