#include "app/Libraries/Logging/LogManager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogSinks.h"
#include "app/Libraries/Logging/QuendleLogFormatter.h"
#include "platform/core/Clock.h"
#include "platform/storage/AppContainer.h"

namespace quendle {

namespace logging {

namespace {

// The last sink of the background logger: it counts the messages that have passed every sink
// before it, so that flush() can wait for them.
class ProgressSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void waitFor(uint64_t count) {
        std::unique_lock lock(progressMutex_);
        progressChanged_.wait(lock, [&] { return done_ >= count; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        // Notified under the lock: a waiter that returns may destroy the sink right away.
        std::lock_guard lock(progressMutex_);
        ++done_;
        progressChanged_.notify_all();
    }
    void flush_() override {}

private:
    std::mutex progressMutex_;
    std::condition_variable progressChanged_;
    uint64_t done_ = 0;
};

struct Backend {
    std::shared_ptr<spdlog::logger> synchronous;
    std::shared_ptr<spdlog::async_logger> asynchronous;
    std::shared_ptr<ProgressSink> progress;
    std::atomic<uint64_t> submitted{0};
};

std::mutex& backendMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Backend>& installedBackend() {
    static std::shared_ptr<Backend> b;
    return b;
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

void dispatch(bool asynchronous, unsigned flag, const char* file, const char* function, unsigned long line,
              std::string message) {
    const auto backend = currentBackend();
    if (!backend) return;
    const spdlog::source_loc where{file, static_cast<int>(line), function};
    const auto time = toTimePoint(platform::Clock::now());
    if (asynchronous) {
        backend->submitted.fetch_add(1);
        backend->asynchronous->log(time, where, levelForFlag(flag), message);
    } else {
        backend->synchronous->log(time, where, levelForFlag(flag), message);
    }
}

}  // namespace logging

FileLogger::FileLogger(std::shared_ptr<logging::RollingFileSink> sink) : sink_(std::move(sink)) {}

const std::string& FileLogger::logsDirectory() const { return sink_->directory(); }
size_t FileLogger::maximumNumberOfLogFiles() const { return sink_->maximumFiles(); }
std::vector<std::string> FileLogger::sortedLogFilePaths() const { return sink_->sortedLogFilePaths(); }
std::string FileLogger::currentLogFilePath() const { return sink_->currentFilePath(); }

struct LogManager::Impl {
    std::shared_ptr<logging::Backend> backend;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::vector<spdlog::sink_ptr> sinks;
};

LogManager::Options LogManager::defaultOptions() {
    Options o;
    o.logsDirectory = platform::AppContainer::current().cachesPath() + "/Logs";
    o.fileBaseName = bundleName();
    if (o.fileBaseName.empty()) o.fileBaseName = "Quendle";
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
                                                           options.maximumNumberOfLogFiles);
    file->set_formatter(std::make_unique<logging::FormatterAdapter>(fileFormatter_));
    impl_->sinks.push_back(file);
    fileLogger_ = std::make_shared<FileLogger>(file);

    auto backend = std::make_shared<logging::Backend>();
    backend->synchronous = std::make_shared<spdlog::logger>("quendle", impl_->sinks.begin(), impl_->sinks.end());
    backend->synchronous->set_level(spdlog::level::trace);
    // An error is on disk when its statement returns.
    backend->synchronous->flush_on(spdlog::level::err);

    backend->progress = std::make_shared<logging::ProgressSink>();
    std::vector<spdlog::sink_ptr> asyncSinks = impl_->sinks;
    asyncSinks.push_back(backend->progress);
    impl_->pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    backend->asynchronous = std::make_shared<spdlog::async_logger>(
        "quendle.async", asyncSinks.begin(), asyncSinks.end(), impl_->pool, spdlog::async_overflow_policy::block);
    backend->asynchronous->set_level(spdlog::level::trace);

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
    // The pool's destruction joins its writer thread; only then may the loggers and sinks go.
    impl_->pool.reset();
    impl_->backend.reset();
}

void LogManager::flush() {
    if (!impl_->backend) return;
    impl_->backend->progress->waitFor(impl_->backend->submitted.load());
    for (const auto& sink : impl_->sinks) sink->flush();
}

void LogManager::initTheLogSystem() { share(); }

LogManager& LogManager::share() {
    static LogManager* shared = new LogManager(defaultOptions());  // lives for the whole process
    return *shared;
}

std::shared_ptr<FileLogger> LogManager::fileLogger() { return share().fileLoggerInstance(); }

}  // namespace quendle
