#include "app/Libraries/Logging/LoggingClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/LogName.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/locale/DateFormatter.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/FileManager.h"
#include "platform/text/Format.h"

namespace quendle {

namespace {

std::shared_ptr<platform::DateFormatter> makeFormatter(const char* pattern) {
    auto f = std::make_shared<platform::DateFormatter>();
    f->setDateFormat(pattern);
    f->setLocale(platform::Locale::current());
    f->setTimeZone(platform::TimeZone::defaultZone());
    return f;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the result of a file write is not reported
        done += static_cast<size_t>(n);
    }
}

struct WorkingThread {
    std::once_flag once;
    std::shared_ptr<platform::Thread> thread;
    std::atomic<bool> started{false};
};

WorkingThread& workingThreadState() {
    static WorkingThread* state = new WorkingThread;  // lives as long as the thread: for ever
    return *state;
}

}  // namespace

// ---------------------------------------------------------------- creation

LoggingClient::Location LoggingClient::defaultLocation() {
    return {documentsPath(), logging::logBundleName()};
}

std::shared_ptr<LoggingClient> LoggingClient::sharedClient() {
    static std::shared_ptr<LoggingClient> shared = create(defaultLocation());
    return shared;
}

LoggingClient::LoggingClient(Location location)
    : cleanDiskQueue_(platform::DispatchQueue::create("LoggingClient.cleanDiskQueue")),
      bundleName_(std::move(location.bundleName)),
      fileDirectory_(platform::stringByAppendingPathComponent(location.documentsPath, bundleName_)),
      creationDateSource_(&LoggingClient::fileCreationDate) {
    if (!platform::fileExistsAtPath(fileDirectory_)) {
        platform::Error error;
        if (!platform::createDirectoryAtPath(fileDirectory_, true, &error))
            platform::Console::logFormat("%@", error.localizedDescription());
    }
}

std::shared_ptr<LoggingClient> LoggingClient::create(Location location) {
    std::shared_ptr<LoggingClient> client(new LoggingClient(std::move(location)));
    platform::NotificationCenter::defaultCenter().addObserver(client, &LoggingClient::didEnterBackground,
                                                              kDidEnterBackgroundNotification);
    return client;
}

LoggingClient::~LoggingClient() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (hasObservedType_.load()) removeObserver(this, "type");
    std::lock_guard lock(lock_);
    if (writeStream_ >= 0) ::close(writeStream_);
}

std::shared_ptr<LoggingClient> LoggingClient::self() {
    return std::static_pointer_cast<LoggingClient>(shared_from_this());
}

// ---------------------------------------------------------------- printing

void LoggingClient::print(std::string_view message, const char* function, int64_t line) {
    // "%s [LINE %ld] %@", put together by hand: this runs on every caller's thread.
    std::string text = function ? function : "(null)";
    text += " [LINE ";
    text += std::to_string(line);
    text += "] ";
    text += message;
    print(std::move(text));
}

void LoggingClient::print(std::string message) {
    if (type_.load() == 0) return;
    // Lines wait in one list; the writer thread takes the whole list in one go, so a caller
    // posts to the writer's run loop only when the list was empty. Order is the order of
    // arrival in the list.
    bool post;
    {
        std::lock_guard lock(pendingMutex_);
        post = pending_.empty();
        pending_.push_back(std::move(message));
    }
    if (post)
        workingThread()->perform([client = self()] { client->printPending(); }, false, {platform::RunLoop::kCommonModes});
}

void LoggingClient::printPending() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(pendingMutex_);
        batch.swap(pending_);
    }
    for (const auto& message : batch) printOnWorkingThread(message);
}

void LoggingClient::printOnWorkingThread(const std::string& message) {
    if (!hasObservedType_.exchange(true)) {
        // The first delivery runs the type-change rule once, which opens the file.
        addObserver(self(), "type", platform::ObservingOptions::New | platform::ObservingOptions::Initial);
    }
    const uint64_t type = type_.load();
    if (type == 0) return;
    if (type & kConsole) platform::Console::logFormat("%@", message);
    if (type & kFile) {
        // The write holds the lock so that a close from another thread cannot pull the file away
        // in the middle of it.
        std::lock_guard lock(lock_);
        if (writeStream_ < 0 || !dateFormatter_) return;
        std::string line = dateFormatter_->stringFromDate(platform::Clock::now());
        line += ' ';
        line += message;
        line += '\n';
        writeAll(writeStream_, line);
    }
}

// ---------------------------------------------------------------- the type and the file

void LoggingClient::setType(uint64_t type) {
    willChangeValueForKey("type");
    type_.store(type);
    didChangeValueForKey("type");
}

platform::Value LoggingClient::valueForKey(std::string_view key) const {
    if (key == "type") return platform::Value(type_.load());
    return Object::valueForKey(key);
}

void LoggingClient::observeValueForKey(const std::string& key, platform::Object& object,
                                       const platform::KeyValueChange& change, void* context) {
    if (&object != this || key != "type") return Object::observeValueForKey(key, object, change, context);
    const uint64_t type = change.newValue ? change.newValue->asUInt64().value_or(0) : type_.load();
    if (type != 0)
        prepareForLogging();
    else
        cancelPreparationForLogging();
}

void LoggingClient::prepareForLogging() {
    std::lock_guard lock(lock_);
    if (!streamCreated_) {
        // The name is fixed for the whole run: a run that lasts past midnight stays in the file of
        // the day of its first line.
        dateFormatter_ = makeFormatter("yyyy-MM-dd hh:mm:ss.SSS");
        const std::string day = makeFormatter("yyyyMMdd")->stringFromDate(platform::Clock::now());
        fileName_ = bundleName_ + day;
        filePath_ = platform::stringByAppendingPathComponent(fileDirectory_, fileName_ + ".log");
        streamCreated_ = true;
    }
    if (writeStream_ < 0) writeStream_ = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void LoggingClient::cancelPreparationForLogging() {
    std::lock_guard lock(lock_);
    if (writeStream_ >= 0) ::close(writeStream_);
    writeStream_ = -1;
}

std::string LoggingClient::fileName() const {
    std::lock_guard lock(lock_);
    return fileName_;
}

std::string LoggingClient::filePath() const {
    std::lock_guard lock(lock_);
    return filePath_;
}

std::shared_ptr<platform::DateFormatter> LoggingClient::dateFormatter() const {
    std::lock_guard lock(lock_);
    return dateFormatter_;
}

bool LoggingClient::isFileOpen() const {
    std::lock_guard lock(lock_);
    return writeStream_ >= 0;
}

// ---------------------------------------------------------------- the writer thread

std::shared_ptr<platform::Thread> LoggingClient::workingThread() {
    auto& state = workingThreadState();
    std::call_once(state.once, [&state] {
        state.thread = platform::Thread::create(
            [] {
                platform::Thread::current()->setName("LoggingClient");
                const auto loop = platform::Thread::current()->runLoop();
                // A port keeps the loop from running out of sources: it runs for ever.
                loop->addSource(platform::RunLoopSource::port(), platform::RunLoop::kDefaultMode);
                loop->run();
            },
            "LoggingClient");
        state.thread->start();
        state.started.store(true);
    });
    return state.thread;
}

bool LoggingClient::isWorkingThreadStarted() { return workingThreadState().started.load(); }

// ---------------------------------------------------------------- clean-up

std::optional<platform::Date> LoggingClient::fileCreationDate(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
    if (info.stx_mask & STATX_BTIME)
        return platform::Date{static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9};
    if (info.stx_mask & STATX_MTIME)
        return platform::Date{static_cast<double>(info.stx_mtime.tv_sec) + info.stx_mtime.tv_nsec / 1e9};
    return std::nullopt;
}

void LoggingClient::setCreationDateSource(CreationDateSource source) {
    std::lock_guard lock(lock_);
    creationDateSource_ = source ? std::move(source) : CreationDateSource(&LoggingClient::fileCreationDate);
}

void LoggingClient::cleanDiskWithCompletion(std::function<void()> completion) {
    cleanDiskQueue_->async([client = self(), completion = std::move(completion)] {
        namespace fs = std::filesystem;
        const double cutoff = platform::Clock::now().secondsSince1970 - static_cast<double>(client->maxCacheAge());
        CreationDateSource creationDate;
        std::string openPath;
        {
            std::lock_guard lock(client->lock_);
            creationDate = client->creationDateSource_;
            if (client->writeStream_ >= 0) openPath = client->filePath_;
        }
        std::vector<fs::path> expired;
        std::error_code ec;
        fs::recursive_directory_iterator it(client->fileDirectory_, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            if (path.filename().string().rfind('.', 0) == 0) {  // hidden: skipped, with its contents
                it.disable_recursion_pending();
                continue;
            }
            const auto created = creationDate(path.string());
            if (!created || created->secondsSince1970 > cutoff) continue;
            // The file being written stays, however old it is.
            std::error_code same;
            if (!openPath.empty() && fs::equivalent(path, openPath, same)) continue;
            expired.push_back(path);
        }
        for (const auto& path : expired) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        if (completion) completion();
    });
}

void LoggingClient::cleanDiskInBackground() { cleanDiskWithCompletion(nullptr); }

void LoggingClient::didEnterBackground(const platform::Notification&) { cleanDiskInBackground(); }

}  // namespace quendle
