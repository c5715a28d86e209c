// LogManager: installs the logging framework's two loggers once at start-up — a console logger
// with colours and a daily rolling file logger keeping 7 files of at most 2 MB each — each with its own
// QuendleLogFormatter. Statements (Log.h) reach both: errors synchronously, the rest through a
// background writer.
//
// The rolled files are what the log export shares: `fileLogger()->sortedLogFilePaths()`.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quendle {

namespace logging {
class RollingFileSink;
}
class QuendleLogFormatter;

// The file logger: its directory, rotation and the files it has written.
class FileLogger {
public:
    explicit FileLogger(std::shared_ptr<logging::RollingFileSink> sink);

    const std::string& logsDirectory() const;
    double rollingFrequency() const { return 86400; }
    size_t maximumNumberOfLogFiles() const;
    size_t maximumFileSize() const;
    // Full paths of the log files, newest first.
    std::vector<std::string> sortedLogFilePaths() const;
    // The file written now (empty before the first line, and while the day's file cannot be opened).
    std::string currentLogFilePath() const;

    const std::shared_ptr<logging::RollingFileSink>& sink() const { return sink_; }

private:
    std::shared_ptr<logging::RollingFileSink> sink_;
};

class LogManager {
public:
    struct Options {
        std::string logsDirectory;  // default: <Caches>/Logs of the application container
        std::string fileBaseName;   // default: logging::logBundleName()
        size_t maximumNumberOfLogFiles = 7;
        // Bytes one file may hold before the day's next file starts: with the number of files,
        // what bounds the disk the log takes (0: no limit).
        size_t maximumFileSize = size_t{2} << 20;
        bool console = true;
    };

    // Called once by the application at launch: creates the shared instance, which installs the
    // loggers.
    static void initTheLogSystem();
    static LogManager& share();
    static std::shared_ptr<FileLogger> fileLogger();

    // Installs the loggers, replacing those of any other LogManager; the destructor removes them.
    explicit LogManager(Options options);
    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    const std::shared_ptr<FileLogger>& fileLoggerInstance() const { return fileLogger_; }
    const std::shared_ptr<QuendleLogFormatter>& consoleFormatter() const { return consoleFormatter_; }
    const std::shared_ptr<QuendleLogFormatter>& fileFormatter() const { return fileFormatter_; }

    // Writes out what the loggers hold: waits until the background writer has handed every
    // message queued so far to the sinks, then flushes them.
    void flush();

    static Options defaultOptions();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<FileLogger> fileLogger_;
    std::shared_ptr<QuendleLogFormatter> consoleFormatter_;
    std::shared_ptr<QuendleLogFormatter> fileFormatter_;
};

}  // namespace quendle
