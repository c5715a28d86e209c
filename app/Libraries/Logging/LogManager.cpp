#include "app/Libraries/Logging/LogManager.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogName.h"
#include "app/Libraries/Logging/LogSinks.h"
#include "app/Libraries/Logging/QuendleLogFormatter.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/storage/AppContainer.h"

namespace quendle {

namespace logging {

namespace {

// One message on its way to the sinks. It owns every text it names: a caller may free its file or
// function name the moment its statement returns, long before the background writer gets to it.
struct Record {
    spdlog::log_clock::time_point time;
    spdlog::level::level_enum level = spdlog::level::info;
    std::string file;
    std::string function;
    int line = 0;
    std::string message;
};

void write(spdlog::logger& logger, const Record& record) {
    logger.log(record.time, spdlog::source_loc{record.file.c_str(), record.line, record.function.c_str()},
               record.level, record.message);
}

// The background writer: one thread that takes records from a bounded queue (callers wait while it
// is full) and hands them to its logger, in the order in which they were posted.
class BackgroundWriter {
public:
    BackgroundWriter(std::shared_ptr<spdlog::logger> logger, size_t capacity)
        : logger_(std::move(logger)), capacity_(capacity), thread_([this] { run(); }) {}
    ~BackgroundWriter() { stop(); }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Dropped once the writer has stopped.
    void post(Record record) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || queue_.size() < capacity_; });
        if (stopping_) return;
        queue_.push_back(std::move(record));
        ++posted_;
        changed_.notify_all();
    }

    // Waits until every record posted so far has passed through the logger.
    void waitUntilWritten() {
        std::unique_lock lock(mutex_);
        const uint64_t target = posted_;
        changed_.wait(lock, [&] { return written_ >= target; });
    }

    // Writes what is queued, then ends the thread. Safe to call twice.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "LogManager");
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left
            Record record = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();  // room for a waiting caller
            lock.unlock();
            write(*logger_, record);
            lock.lock();
            ++written_;
            changed_.notify_all();
        }
    }

    std::shared_ptr<spdlog::logger> logger_;
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Record> queue_;
    uint64_t posted_ = 0;
    uint64_t written_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above is set up
};

struct Backend {
    std::shared_ptr<spdlog::logger> synchronous;
    std::unique_ptr<BackgroundWriter> writer;
};

std::mutex& backendMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Backend>& installedBackend() {
    // Never destroyed: worker threads log while the process may be exiting.
    static platform::NeverDestroyed<std::shared_ptr<Backend>> b;
    return b.value;
}

std::atomic<bool> gHasLoggers{false};

std::shared_ptr<Backend> currentBackend() {
    std::lock_guard lock(backendMutex());
    return installedBackend();
}

void install(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(backendMutex());
    installedBackend() = std::move(backend);
    gHasLoggers.store(installedBackend() != nullptr);
}

}  // namespace

bool hasLoggers() { return gHasLoggers.load(std::memory_order_relaxed); }

void flushLoggers() {
    const auto backend = currentBackend();
    if (!backend) return;
    backend->writer->waitUntilWritten();
    backend->synchronous->flush();  // the same sinks as the background logger's
}

void dispatch(bool asynchronous, unsigned flag, std::string_view file, std::string_view function,
              unsigned long line, std::string message) {
    const auto backend = currentBackend();
    if (!backend) return;
    Record record{toTimePoint(platform::Clock::now()), levelForFlag(flag), std::string(file),
                  std::string(function), static_cast<int>(line), std::move(message)};
    if (asynchronous) {
        backend->writer->post(std::move(record));
    } else {
        write(*backend->synchronous, record);
    }
}

}  // namespace logging

FileLogger::FileLogger(std::shared_ptr<logging::RollingFileSink> sink) : sink_(std::move(sink)) {}

const std::string& FileLogger::logsDirectory() const { return sink_->directory(); }
size_t FileLogger::maximumNumberOfLogFiles() const { return sink_->maximumFiles(); }
size_t FileLogger::maximumFileSize() const { return sink_->maximumFileSize(); }
std::vector<std::string> FileLogger::sortedLogFilePaths() const { return sink_->sortedLogFilePaths(); }
std::string FileLogger::currentLogFilePath() const { return sink_->currentFilePath(); }

struct LogManager::Impl {
    std::shared_ptr<logging::Backend> backend;
    std::vector<spdlog::sink_ptr> sinks;
};

LogManager::Options LogManager::defaultOptions() {
    Options o;
    o.logsDirectory = platform::AppContainer::current().cachesPath() + "/Logs";
    o.fileBaseName = logging::logBundleName();
    return o;
}

LogManager::LogManager(Options options) : impl_(std::make_unique<Impl>()) {
    consoleFormatter_ = std::make_shared<QuendleLogFormatter>();
    fileFormatter_ = std::make_shared<QuendleLogFormatter>();

    if (options.console) {
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
        console->set_formatter(std::make_unique<logging::FormatterAdapter>(consoleFormatter_));
        impl_->sinks.push_back(console);
    }
    auto file = std::make_shared<logging::RollingFileSink>(options.logsDirectory, options.fileBaseName,
                                                           options.maximumNumberOfLogFiles,
                                                           options.maximumFileSize);
    file->set_formatter(std::make_unique<logging::FormatterAdapter>(fileFormatter_));
    impl_->sinks.push_back(file);
    fileLogger_ = std::make_shared<FileLogger>(file);

    // A file that cannot be opened or written (a full disk, a file-size limit) is told once per
    // kind of failure on the console, which still gets every line.
    struct Reported {
        std::mutex mutex;
        std::set<std::string> messages;
    };
    auto reported = std::make_shared<Reported>();
    auto reportError = [reported](const std::string& message) {
        {
            std::lock_guard lock(reported->mutex);
            if (!reported->messages.insert(message).second) return;
        }
        platform::Console::log("LogManager: " + message + "; the file misses these lines, the console has them");
    };
    auto backend = std::make_shared<logging::Backend>();
    backend->synchronous = std::make_shared<spdlog::logger>("quendle", impl_->sinks.begin(), impl_->sinks.end());
    backend->synchronous->set_level(spdlog::level::trace);
    backend->synchronous->set_error_handler(reportError);
    // An error is on disk when its statement returns.
    backend->synchronous->flush_on(spdlog::level::err);

    // Everything but errors goes through one background thread, with room for 8192 waiting messages.
    auto background =
        std::make_shared<spdlog::logger>("quendle.async", impl_->sinks.begin(), impl_->sinks.end());
    background->set_level(spdlog::level::trace);
    background->set_error_handler(reportError);
    backend->writer = std::make_unique<logging::BackgroundWriter>(std::move(background), 8192);

    impl_->backend = backend;
    logging::install(backend);
}

LogManager::~LogManager() {
    {
        std::lock_guard lock(logging::backendMutex());
        if (logging::installedBackend() == impl_->backend) {
            logging::installedBackend().reset();
            logging::gHasLoggers.store(false);
        }
    }
    flush();
    // The writer thread ends before the loggers and sinks go.
    impl_->backend->writer->stop();
    impl_->backend.reset();
}

void LogManager::flush() {
    if (!impl_->backend) return;
    impl_->backend->writer->waitUntilWritten();
    for (const auto& sink : impl_->sinks) sink->flush();
}

void LogManager::initTheLogSystem() { share(); }

LogManager& LogManager::share() {
    static LogManager* shared = new LogManager(defaultOptions());  // lives for the whole process
    return *shared;
}

std::shared_ptr<FileLogger> LogManager::fileLogger() { return share().fileLoggerInstance(); }

}  // namespace quendle
