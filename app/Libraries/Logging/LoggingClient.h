// LoggingClient: the application's own log sink. Any thread hands it a line with the calling
// function's name and the source line:
//
//     LoggingClient::sharedClient()->print("UUID:" + uuid, "-[ApplicationData read]", 144);
//
// and one writer thread (with its own run loop) writes "<function> [LINE <line>] <text>" to the
// console and, behind a "yyyy-MM-dd hh:mm:ss.SSS" time stamp (12-hour hour, no AM/PM), to one
// file per run: Documents/<bundle name>/<bundle name><yyyyMMdd>.log, named after the day of the
// run's first line and kept past midnight. The caller only formats and queues; it never waits for
// the console, the disk or the writer thread: a line is one allocation holding its finished text,
// linked into a lock-free queue, and only the line that finds the writer asleep wakes it. The writer
// drains the queue each time its run loop goes round and writes a drain's file lines at once. When the
// application enters the background, files of the log directory created 86400 seconds ago or
// earlier are deleted — never the file open for writing — under a background task.
//
// The shared sink lives for the whole process (threads may log while it exits); `flush` and
// flushAllLogs() (LogFlush.h) write out what is still queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DateFormatter;
class DispatchQueue;
class Notification;
class Thread;
}  // namespace platform

namespace quendle {

class LoggingClient : public platform::Object {
public:
    // Output selection bits of `type`.
    static constexpr uint64_t kConsole = 1;
    static constexpr uint64_t kFile = 2;
    // The platform's notification that the application entered the background.
    static constexpr const char* kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";

    // The process-wide sink (made on the first call, exactly once; never destroyed).
    static std::shared_ptr<LoggingClient> sharedClient();
    // The shared sink if something has made it, else nullptr (does not make it).
    static std::shared_ptr<LoggingClient> sharedClientIfMade();

    // Where a sink writes: <documentsPath>/<bundleName>/. The shared sink uses the application
    // container's Documents folder and logging::logBundleName() (the bundle's "CFBundleName", else
    // the same fallback as the logging framework's files).
    struct Location {
        std::string documentsPath;
        std::string bundleName;
    };
    static Location defaultLocation();
    // A sink of its own (the shared one is made the same way).
    static std::shared_ptr<LoggingClient> create(Location location);
    ~LoggingClient() override;

    // Builds "%s [LINE %ld] %@" on the caller's thread and queues it.
    void print(std::string_view message, const char* function, int64_t line);
    // Queues the message for the writer thread and returns at once; nothing happens when `type`
    // is 0 (no thread is started, no file is made).
    void print(std::string message);
    // Runs on the writer thread: console and/or file output of one message.
    void printOnWorkingThread(const std::string& message);
    // Waits until every line queued before the call has been written (on the writer thread, it
    // writes them itself). Returns false when the writer did not finish within `timeoutSeconds` of
    // real time (a console that blocks). Not for signal handlers.
    bool flush(double timeoutSeconds = 2.0);

    // Opening and closing of the log file; run when `type` changes.
    void prepareForLogging();
    void cancelPreparationForLogging();

    // Deletes old files on `cleanDiskQueue`, then calls the completion (if any) on that queue.
    void cleanDiskWithCompletion(std::function<void()> completion);
    // Handler of the background notification (main thread): the clean-up runs as a background
    // task of the application, ended by the clean-up's completion or by its expiry, whichever
    // comes first.
    void cleanDiskInBackground();

    // The writer thread "LoggingClient", made and started on the first call.
    static std::shared_ptr<platform::Thread> workingThread();
    // Whether the writer thread has been started (diagnostics and tests).
    static bool isWorkingThreadStarted();

    // How the clean-up learns when a file was created. The default reads the file's birth time
    // where the file system keeps one, else its modification time. Tests age files through it.
    using CreationDateSource = std::function<std::optional<platform::Date>(const std::string& path)>;
    void setCreationDateSource(CreationDateSource source);
    static std::optional<platform::Date> fileCreationDate(const std::string& path);

    // Accessors.
    bool hasObservedType() const { return hasObservedType_.load(); }
    uint64_t type() const { return type_.load(); }
    void setType(uint64_t type);
    std::shared_ptr<platform::DispatchQueue> cleanDiskQueue() const { return cleanDiskQueue_; }
    std::string fileName() const;
    std::string filePath() const;
    const std::string& fileDirectory() const { return fileDirectory_; }
    std::shared_ptr<platform::DateFormatter> dateFormatter() const;
    int64_t maxCacheAge() const { return maxCacheAge_.load(); }
    void setMaxCacheAge(int64_t seconds) { maxCacheAge_.store(seconds); }
    bool isFileOpen() const;

    platform::Value valueForKey(std::string_view key) const override;
    void observeValueForKey(const std::string& key, platform::Object& object, const platform::KeyValueChange& change,
                            void* context) override;

private:
    // One queued line: the node and its text in one allocation (the text follows the node).
    struct Line {
        std::atomic<Line*> next{nullptr};
        size_t size = 0;
        char* text() { return reinterpret_cast<char*>(this + 1); }
    };
    static Line* makeLine(size_t size);
    static void freeLine(Line* line);

    LoggingClient(Location location);
    void didEnterBackground(const platform::Notification& notification);
    // Links a finished line into the queue (any thread) and wakes the writer when it is idle.
    void enqueue(Line* line);
    // Takes the oldest line (writer thread only); nullptr when the queue is empty.
    Line* dequeue();
    void wakeWriter();
    // Run by the writer loop's observer: before its posted work, and before it sleeps.
    void drainAwake();
    void drainBeforeSleep();
    // Writes what was queued when it began (writer thread only).
    void printPending();
    // Console output of one line, and its file line added to the batch (writer thread only).
    void writeLine(std::string_view message);
    void writeFileBatch();
    void writeFileBatchLocked();
    std::shared_ptr<LoggingClient> self();

    std::atomic<bool> hasObservedType_{false};
    std::atomic<uint64_t> type_{kConsole | kFile};
    mutable platform::RecursiveMutex lock_;
    std::shared_ptr<platform::DispatchQueue> cleanDiskQueue_;
    int writeStream_ = -1;  // guarded by lock_
    bool streamCreated_ = false;
    bool writeFailureReported_ = false;  // guarded by lock_
    std::string bundleName_;
    std::string fileName_;
    std::string filePath_;
    std::string fileDirectory_;
    std::shared_ptr<platform::DateFormatter> dateFormatter_;
    std::atomic<int64_t> maxCacheAge_{86400};
    CreationDateSource creationDateSource_;  // guarded by lock_
    // The queue of lines handed over and not yet written: many producers push at the tail with one
    // atomic exchange; the writer thread alone takes from the head. `stub_` is the empty queue's node.
    Line stub_;
    std::atomic<Line*> tail_{&stub_};
    Line* head_ = &stub_;  // writer thread only
    // True while the writer is awake (it will look at the queue again before it sleeps).
    std::atomic<bool> drainScheduled_{false};
    std::once_flag observerOnce_;  // the writer loop's observer, added at the first wake-up
    static constexpr size_t kFileBatchBytes = 64 * 1024;
    std::string fileBatch_;  // file lines of the running drain (writer thread only, under lock_)
    // The writer's last time stamp, reused for lines of the same millisecond (writer thread only).
    int64_t stampMillis_ = -1;
    std::string stamp_;
};

}  // namespace quendle
