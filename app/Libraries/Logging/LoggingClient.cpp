#include "app/Libraries/Logging/LoggingClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/LineArena.h"
#include "app/Libraries/Logging/LogName.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/locale/DateFormatter.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/KeptFile.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/Application.h"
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

// 0 when every byte went out, else the error (errno) of the write that failed.
int writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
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

namespace {
// The shared sink's slot. Never destroyed: timers and worker threads may still log while the
// process runs its exit handlers, and a sink torn down under them would be used after its end.
struct SharedSlot {
    std::once_flag once;
    std::atomic<std::shared_ptr<LoggingClient>*> client{nullptr};
};
SharedSlot& sharedSlot() {
    static SharedSlot* slot = new SharedSlot;
    return *slot;
}
thread_local bool tlOnWorkingThread = false;
}  // namespace

std::shared_ptr<LoggingClient> LoggingClient::sharedClient() {
    auto& slot = sharedSlot();
    std::call_once(slot.once, [&slot] {
        slot.client.store(new std::shared_ptr<LoggingClient>(create(defaultLocation())), std::memory_order_release);
    });
    return *slot.client.load(std::memory_order_acquire);
}

std::shared_ptr<LoggingClient> LoggingClient::sharedClientIfMade() {
    auto* client = sharedSlot().client.load(std::memory_order_acquire);
    return client ? *client : nullptr;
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
    {
        std::lock_guard lock(lock_);
        if (writeStream_ >= 0) ::close(writeStream_);
    }
    // Lines nobody wrote (no writer drain holds this sink any more).
    Line* line = head_->next.load(std::memory_order_acquire);
    if (head_ != &stub_) freeLine(head_);
    while (line) {
        Line* next = line->next.load(std::memory_order_acquire);
        freeLine(line);
        line = next;
    }
}

std::shared_ptr<LoggingClient> LoggingClient::self() {
    return std::static_pointer_cast<LoggingClient>(shared_from_this());
}

// ---------------------------------------------------------------- printing

LoggingClient::Line* LoggingClient::makeLine(size_t size) {
    Line* line = new (logging_detail::allocateLine(sizeof(Line) + size)) Line;
    line->size = size;
    return line;
}

void LoggingClient::freeLine(Line* line) {
    line->~Line();
    logging_detail::releaseLine(line);
}

void LoggingClient::print(std::string_view message, const char* function, int64_t line) {
    if (type_.load(std::memory_order_relaxed) == 0) return;
    // "%s [LINE %ld] %@", put together by hand straight into the queued line: this runs on every
    // caller's thread, so it costs one allocation and the copies of its pieces.
    const std::string_view name = function ? std::string_view(function) : std::string_view("(null)");
    char number[24];
    const auto digits = std::to_chars(number, number + sizeof number, line).ptr - number;
    constexpr std::string_view kOpen = " [LINE ", kClose = "] ";
    Line* queued = makeLine(name.size() + kOpen.size() + static_cast<size_t>(digits) + kClose.size() + message.size());
    char* out = queued->text();
    for (const std::string_view piece : {name, kOpen, std::string_view(number, static_cast<size_t>(digits)), kClose, message}) {
        // An empty piece may carry no pointer at all (an empty message): memcpy takes none.
        if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    enqueue(queued);
}

void LoggingClient::print(std::string message) {
    if (type_.load(std::memory_order_relaxed) == 0) return;
    Line* queued = makeLine(message.size());
    std::memcpy(queued->text(), message.data(), message.size());
    enqueue(queued);
}

void LoggingClient::enqueue(Line* line) {
    // The exchange orders the lines: the writer takes them in the order of the exchanges, so each
    // thread's lines keep their call order.
    Line* previous = tail_.exchange(line, std::memory_order_seq_cst);
    previous->next.store(line, std::memory_order_release);
    // While the writer is awake it finds the line by itself; only the line that finds it gone to
    // sleep wakes it (the writer clears the flag before its last look at the queue).
    if (drainScheduled_.load(std::memory_order_seq_cst) || drainScheduled_.exchange(true, std::memory_order_seq_cst))
        return;
    wakeWriter();
}

void LoggingClient::wakeWriter() {
    const auto loop = workingThread()->runLoop();
    std::call_once(observerOnce_, [&] {
        // The writer's loop drains this sink each time round: before it runs its posted work and
        // once more before it sleeps. A drain writes what was queued when it began, so work posted
        // while one runs may come before the latest lines: flush() is the way to wait for them.
        std::weak_ptr<LoggingClient> weak = self();
        loop->addObserver(platform::RunLoopObserver::create(
                              platform::RunLoopActivity::BeforeSources | platform::RunLoopActivity::BeforeWaiting,
                              true, 0,
                              [weak](platform::RunLoopObserver& observer, platform::RunLoopActivity activity) {
                                  const auto client = weak.lock();
                                  if (!client) {
                                      observer.invalidate();
                                      return;
                                  }
                                  if (activity == platform::RunLoopActivity::BeforeWaiting)
                                      client->drainBeforeSleep();
                                  else
                                      client->drainAwake();
                              }),
                          platform::RunLoop::kCommonModes);
    });
    loop->wakeUp();
}

void LoggingClient::drainAwake() {
    drainScheduled_.store(true, std::memory_order_seq_cst);
    printPending();
}

void LoggingClient::drainBeforeSleep() {
    printPending();
    drainScheduled_.store(false, std::memory_order_seq_cst);
    // A line that came in meanwhile and saw the flag still set has woken nobody: go round again.
    if (tail_.load(std::memory_order_seq_cst) != head_) {
        if (!drainScheduled_.exchange(true, std::memory_order_seq_cst)) platform::RunLoop::current()->wakeUp();
        return;
    }
    // Idle: the line memory of a burst can go back to the system now, while nobody is logging.
    logging_detail::trimLineBlocks();
}

LoggingClient::Line* LoggingClient::dequeue() {
    for (;;) {
        Line* head = head_;
        Line* next = head->next.load(std::memory_order_acquire);
        if (next) {
            // `next` becomes the queue's empty node once its text is taken; the old one goes.
            head_ = next;
            if (head != &stub_) freeLine(head);
            return next;
        }
        if (tail_.load(std::memory_order_seq_cst) == head) return nullptr;
        // A producer has swapped the tail but not yet linked its line: it is one store away.
        std::this_thread::yield();
    }
}

void LoggingClient::printPending() {
    // One drain writes what was queued when it began: producers that never pause cannot keep it
    // (or a flush waiting behind it) going for ever.
    Line* const last = tail_.load(std::memory_order_seq_cst);
    if (last == head_) return;
    while (Line* line = dequeue()) {
        writeLine(std::string_view(line->text(), line->size));
        if (line == last) break;
    }
    writeFileBatch();
}

void LoggingClient::printOnWorkingThread(const std::string& message) {
    writeLine(message);
    writeFileBatch();
}

void LoggingClient::writeLine(std::string_view message) {
    if (!hasObservedType_.exchange(true)) {
        // The first delivery runs the type-change rule once, which opens the file.
        addObserver(self(), "type", platform::ObservingOptions::New | platform::ObservingOptions::Initial);
    }
    const uint64_t type = type_.load();
    if (type == 0) return;
    if (type & kConsole) platform::Console::logFormat("%@", std::string(message));
    if (type & kFile) {
        std::lock_guard lock(lock_);
        if (writeStream_ < 0 || !dateFormatter_) return;
        // Lines of one millisecond share their time stamp: formatting a date costs more than the
        // write.
        const platform::Date now = platform::Clock::now();
        const auto millis = static_cast<int64_t>(std::floor(now.secondsSince1970 * 1000.0));
        if (millis != stampMillis_) {
            stamp_ = dateFormatter_->stringFromDate(now);
            stampMillis_ = millis;
        }
        fileBatch_ += stamp_;
        fileBatch_ += ' ';
        fileBatch_ += message;
        fileBatch_ += '\n';
        if (fileBatch_.size() >= kFileBatchBytes) writeFileBatchLocked();
    }
}

void LoggingClient::writeFileBatch() {
    std::lock_guard lock(lock_);
    writeFileBatchLocked();
}

void LoggingClient::writeFileBatchLocked() {
    // Whole lines, one write for the lines of a drain: the writer keeps up with bursts, so their
    // lines' memory comes back to the callers instead of growing. The write holds the lock so that
    // a close from another thread cannot pull the file away in the middle of it.
    if (!fileBatch_.empty() && writeStream_ >= 0) {
        // A failed write (a full disk, a file-size limit) costs the file those lines; the console
        // still has them. Said once, on the console, so the log does not fill with it.
        if (const int err = writeAll(writeStream_, fileBatch_); err != 0 && !writeFailureReported_) {
            writeFailureReported_ = true;
            platform::Console::log("LoggingClient: cannot write " + filePath_ + ": " + std::strerror(err) +
                                   "; its lines reach the console only");
        }
    }
    fileBatch_.clear();
}

bool LoggingClient::flush(double timeoutSeconds) {
    if (tlOnWorkingThread) {
        printPending();
        return true;
    }
    // Without a writer thread nothing was queued, unless another thread queued a line and is
    // starting the writer right now: its line set the flag, and workingThread() waits for the start.
    if (!isWorkingThreadStarted() && !drainScheduled_.load(std::memory_order_seq_cst)) return true;
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    workingThread()->perform(
        [client = self(), done] {
            client->printPending();
            std::lock_guard lock(done->m);
            done->done = true;
            done->cv.notify_all();
        },
        false, {platform::RunLoop::kCommonModes});
    std::unique_lock lock(done->m);
    return done->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeoutSeconds)),
                             [&] { return done->done; });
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
    if (writeStream_ >= 0) return;
    // A folder standing where the file belongs would refuse every line of every run.
    // Its line goes to the console: this is the file the application's log would write it to.
    if (platform::isNonFileAtPath(filePath_))
        platform::setAsideDamagedFile(filePath_, "LoggingClient", "is not a file",
                                      [](const std::string& line) { platform::Console::log(line); });
    writeStream_ = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (writeStream_ < 0)
        platform::Console::log("LoggingClient: cannot open " + filePath_ + ": " + std::strerror(errno) +
                               "; its lines reach the console only");
}

void LoggingClient::cancelPreparationForLogging() {
    std::lock_guard lock(lock_);
    writeFileBatchLocked();  // lines handled before the close stay in the file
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
                tlOnWorkingThread = true;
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

void LoggingClient::cleanDiskInBackground() {
    // The application object is the main thread's.
    if (!platform::Thread::isMainThread()) {
        platform::DispatchQueue::main()->async([client = self()] { client->cleanDiskInBackground(); });
        return;
    }
    // The task is ended once, by whichever comes first: the clean-up's completion or the expiry of
    // the background time. Both run on the main thread, which alone touches the identifier.
    const auto application = platform::ui::Application::shared();
    auto task = std::make_shared<platform::ui::BackgroundTaskIdentifier>(platform::ui::kBackgroundTaskInvalid);
    auto end = [application, task] {
        if (*task == platform::ui::kBackgroundTaskInvalid) return;
        application->endBackgroundTask(*task);
        *task = platform::ui::kBackgroundTaskInvalid;
    };
    *task = application->beginBackgroundTask("LoggingClient.cleanDisk", end);
    cleanDiskWithCompletion([end] { platform::DispatchQueue::main()->async(end); });
}

void LoggingClient::didEnterBackground(const platform::Notification&) { cleanDiskInBackground(); }

}  // namespace quendle
