/*
 * Carries bytes to and from one accessory across three contexts: the shared operation thread opens
 * the session and reads, a serial data queue owns the waiting packets, and a send queue writes
 * them. An accessory goes through takeAccessory to openSession, while sendData and space-available
 * events both end in startWrite, which starts a drain if none is running. mutex_ is held just long
 * enough to copy or move pointers, and the delegate is called after it is released, so a delegate
 * may call back into the coordinator. Queued blocks hold weak pointers and do nothing once the
 * coordinator is gone.
 */
#include "app/Models/Connection/EACoordinator.h"

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/RunLoop.h"

namespace quendle {

namespace {

// Guards protocolText(). Both are function-local statics, so they are built on first use, even if
// that comes during the start-up of another static object.
std::mutex& protocolMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& protocolText() {
    static std::string text;
    return text;
}

}  // namespace

void EACoordinator::setAccessoryProtocol(std::string protocol) {
    std::lock_guard lock(protocolMutex());
    protocolText() = std::move(protocol);
}

// Returns a copy made under the lock; a reference would let the caller read the text while
// setAccessoryProtocol replaces it.
std::string EACoordinator::accessoryProtocol() {
    std::lock_guard lock(protocolMutex());
    return protocolText();
}

std::shared_ptr<platform::Thread> EACoordinator::operationThread() {
    // The static initialiser runs once even when several threads arrive together, so a single
    // thread is created and started.
    static const std::shared_ptr<platform::Thread> thread = [] {
        auto t = platform::Thread::create(
            [] {
                auto loop = platform::RunLoop::current();
                // A run loop with no source returns at once. The port keeps this one alive while
                // no streams are scheduled.
                loop->addSource(platform::RunLoopSource::port(), platform::RunLoop::kDefaultMode);
                loop->run();
            },
            "EACoordinator");
        t->start();
        return t;
    }();
    return thread;
}

std::shared_ptr<EACoordinator> EACoordinator::shared() {
    static const std::shared_ptr<EACoordinator> coordinator = create();
    return coordinator;
}

EACoordinator::EACoordinator()
    : dataQueue_(platform::DispatchQueue::create("com.kavrin.ea.data.queue")),
      sendQueue_(platform::OperationQueue::create("EACoordinator.sendQueue")) {
    // One operation at a time keeps packets in order and lets lastWriteTime_ go without a lock.
    sendQueue_->setMaxConcurrentOperationCount(1);
}

std::shared_ptr<EACoordinator> EACoordinator::create() {
    // The object must belong to a shared_ptr before takeAccessory runs, since that calls
    // weak_from_this(). This is why the set-up sits here and not in the constructor.
    auto coordinator = std::make_shared<EACoordinator>();
    // Observing starts before the scan of connected accessories below, so one that connects in
    // between is not missed.
    platform::NotificationCenter::defaultCenter().addObserver(
        coordinator, &EACoordinator::accessoryDidConnect, platform::AccessoryManager::kDidConnectNotification);
    platform::AccessoryManager::shared().registerForLocalNotifications();
    operationThread();
    const std::string protocol = accessoryProtocol();
    for (const auto& accessory : platform::AccessoryManager::shared().connectedAccessories()) {
        if (accessory->speaks(protocol)) {
            coordinator->takeAccessory(accessory);
            break;
        }
    }
    return coordinator;
}

// weak_from_this() has already expired here, so blocks still queued find no coordinator. The
// delegate is told of the disconnect during destruction and must not keep the reference or call
// shared_from_this(), which would throw.
EACoordinator::~EACoordinator() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::AccessoryManager::shared().unregisterForLocalNotifications();
    closeSession(/*tellDelegate=*/true);
}

bool EACoordinator::isConnected() const {
    std::lock_guard lock(mutex_);
    // The accessory is stored before its session opens on the operation thread, so there is a span
    // in which only the first is set and this is still false.
    return accessory_ && session_;
}

std::shared_ptr<EACoordinatorDelegate> EACoordinator::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void EACoordinator::setDelegate(std::weak_ptr<EACoordinatorDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// ---------------------------------------------------------------- accessory

void EACoordinator::accessoryDidConnect(const platform::Notification& notification) {
    const auto accessory = std::dynamic_pointer_cast<platform::Accessory>(notification.object());
    if (!accessory || !accessory->speaks(accessoryProtocol())) return;
    {
        std::lock_guard lock(mutex_);
        // The accessory in hand is kept until closeSession clears it; others that connect
        // meanwhile are passed over.
        if (accessory_) return;
    }
    takeAccessory(accessory);
}

void EACoordinator::takeAccessory(const std::shared_ptr<platform::Accessory>& accessory) {
    {
        std::lock_guard lock(mutex_);
        accessory_ = accessory;
    }
    // openSession schedules the streams on the current run loop, so it has to run on the operation
    // thread, whichever thread found the accessory.
    operationThread()->perform([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->openSession();
    });
}

void EACoordinator::openSession() {
    std::shared_ptr<platform::Accessory> accessory;
    {
        std::lock_guard lock(mutex_);
        accessory = accessory_;
    }
    if (!accessory) return;
    accessory->setDelegate(weak_from_this());
    const std::string protocol = accessoryProtocol();
    auto session = platform::AccessorySession::create(accessory, protocol);
    if (!session) return;
    {
        std::lock_guard lock(mutex_);
        if (accessory_ != accessory) return;  // closed meanwhile
        // Stored before the streams open, because streamHandleEvent drops events while session_ is
        // null and the first space or bytes event would be lost.
        session_ = session;
    }
    const auto loop = platform::RunLoop::current();
    for (const std::shared_ptr<platform::Stream>& stream :
         {std::static_pointer_cast<platform::Stream>(session->inputStream()),
          std::static_pointer_cast<platform::Stream>(session->outputStream())}) {
        stream->setDelegate(weak_from_this());
        stream->scheduleInRunLoop(loop, platform::RunLoop::kDefaultMode);
        stream->open();
    }
    if (const auto target = delegate()) target->coordinatorDidConnectToAccessoryProtocol(*this, protocol);
}

void EACoordinator::accessoryDidDisconnect(platform::Accessory& accessory) {
    if (!accessory.speaks(accessoryProtocol())) return;
    {
        std::lock_guard lock(mutex_);
        if (accessory_.get() != &accessory) return;
    }
    // Closing on the operation thread puts it in line with openSession and the reads, which run
    // there too.
    operationThread()->perform([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->closeSession(/*tellDelegate=*/true);
    });
}

// Both pointers are moved out in one locked step. A second call therefore finds nothing and
// returns early, and the delegate hears of each disconnect once.
void EACoordinator::closeSession(bool tellDelegate) {
    std::shared_ptr<platform::AccessorySession> session;
    std::shared_ptr<platform::Accessory> accessory;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
        accessory = std::move(accessory_);
    }
    if (!session && !accessory) return;
    if (session) {
        // The loop is taken from the operation thread, not from RunLoop::current(), because the
        // destructor can call this on another thread.
        const auto loop = operationThread()->runLoop();
        for (const std::shared_ptr<platform::Stream>& stream :
             {std::static_pointer_cast<platform::Stream>(session->inputStream()),
              std::static_pointer_cast<platform::Stream>(session->outputStream())}) {
            stream->close();
            stream->removeFromRunLoop(loop, platform::RunLoop::kDefaultMode);
            stream->setDelegate({});
        }
    }
    if (accessory) accessory->setDelegate({});
    // writeBuffer_ may be touched on dataQueue_ only, so the clearing is queued there and may
    // happen after this method returns.
    dataQueue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->writeBuffer_.clear();
    });
    if (tellDelegate)
        if (const auto target = delegate()) target->coordinatorDidDisconnectToAccessoryProtocol(*this, accessoryProtocol());
}

// ---------------------------------------------------------------- streams

void EACoordinator::streamHandleEvent(platform::Stream& stream, platform::StreamEvent event) {
    std::shared_ptr<platform::AccessorySession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) return;
    // Comparing with the current session's streams filters out late events from a session that has
    // been replaced.
    if (&stream == session->outputStream().get() && event == platform::StreamEvent::HasSpaceAvailable) {
        startWrite();
    } else if (&stream == session->inputStream().get() && event == platform::StreamEvent::HasBytesAvailable) {
        readAvailableBytes();
    }
}

void EACoordinator::readAvailableBytes() {
    std::shared_ptr<platform::InputStream> input;
    {
        std::lock_guard lock(mutex_);
        if (session_) input = session_->inputStream();
    }
    if (!input) return;
    platform::Data data;
    uint8_t step[kReadStep];
    while (input->hasBytesAvailable()) {
        const long n = input->read(step, sizeof step);
        // Bytes gathered before the error or end are still delivered below. With 300 bytes waiting
        // and full reads, the steps are 128, 128 and 44, and the delegate gets one run of 300.
        if (n <= 0) break;  // a read error ends the reading
        data.insert(data.end(), step, step + n);
    }
    if (data.empty()) return;
    if (const auto target = delegate()) target->coordinatorDidReceiveData(*this, data);
}

std::shared_ptr<platform::OutputStream> EACoordinator::outputStream() const {
    std::lock_guard lock(mutex_);
    return session_ ? session_->outputStream() : nullptr;
}

// ---------------------------------------------------------------- sending

void EACoordinator::sendData(platform::Data data, int64_t tag) {
    if (data.empty()) return;
    dataQueue_->async([weak = weak_from_this(), packet = EACoordinatorPacket(std::move(data), tag)]() mutable {
        const auto self = weak.lock();
        if (!self) return;
        self->writeBuffer_.push_back(std::move(packet));
        // Asked for after the push, so the drain that answers this request finds the packet in the
        // queue.
        self->startWrite();
    });
}

// One drain at a time. A request that comes while a drain is finishing is not lost: the drain
// looks at the request flag once more after it has let go of its turn.
void EACoordinator::startWrite() {
    // The flag is raised before the turn is tried. If a drain holds the turn, it sees the flag
    // after letting go; in the opposite order it could look too early and the request would be
    // lost.
    writeRequested_.store(true);
    if (draining_.exchange(true)) return;
    sendQueue_->addOperation([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->drain();
    });
}

void EACoordinator::drain() {
    for (;;) {
        // Cleared before the work, not after: a request that arrives during drainOnce then stays
        // set and brings another pass.
        writeRequested_.store(false);
        drainOnce();
        draining_.store(false);
        // If the exchange finds draining_ already true, another startWrite took the turn in
        // between and has queued its own drain, so this one can leave.
        if (!writeRequested_.load() || draining_.exchange(true)) return;
    }
}

// False means there was no stream or a write failed, true that the queue is empty or space ran
// out. Packets still queued wait for the next startWrite.
bool EACoordinator::drainOnce() {
    const auto output = outputStream();
    if (!output) return false;
    while (output->hasSpaceAvailable()) {
        std::optional<EACoordinatorPacket> packet;
        // The wait is possible because drains run on the send queue. Called from a block on
        // dataQueue_, this sync would wait for itself for ever.
        dataQueue_->sync([&] {
            if (writeBuffer_.empty()) return;
            packet.emplace(std::move(writeBuffer_.front()));
            writeBuffer_.pop_front();
        });
        if (!packet) return true;
        if (packet->written == 0) waitForSpacing();  // the rest of a started packet goes on at once

        bool failed = false;
        while (packet->written < packet->buffer.size() && output->hasSpaceAvailable()) {
            const long n = output->write(packet->buffer.data() + packet->written, packet->buffer.size() - packet->written);
            lastWriteTime_ = platform::Clock::uptime();
            if (n < 0) {
                failed = true;
                break;
            }
            // Nothing was accepted but nothing failed, so the packet goes back to the queue
            // through the branch below.
            if (n == 0) break;
            packet->written += static_cast<size_t>(n);
        }
        if (failed) return false;
        // If 200 of 300 bytes went, written stays 200 in the requeued packet. The next drain
        // resumes at byte 200 and, as written is not 0, skips the spacing.
        if (packet->written < packet->buffer.size()) {
            // Space ran out inside the packet: its rest waits at the head of the queue for the next
            // space-available event.
            dataQueue_->sync([&] { writeBuffer_.push_front(std::move(*packet)); });
            return true;
        }
        if (const auto target = delegate()) target->coordinatorDidSendData(*this, packet->buffer, packet->tag);
    }
    return true;
}

// With an interval of 0.5 and a last write at up-time 10.0, the next packet starts at 10.5 or
// later; the very first goes at once. The due time is fixed on entry, so a new interval counts
// from the next packet. The wait blocks the send queue, while reading and queueing go on.
void EACoordinator::waitForSpacing() {
    const double interval = sendTimeinterval_.load();
    if (interval <= 0 || lastWriteTime_ == 0) return;
    const double due = lastWriteTime_ + interval;
    // The clock is checked again after each wake, so an early signal just leads to another wait.
    while (platform::Clock::uptime() < due) {
        const auto wake = platform::DispatchSemaphore::create(0);
        // The block holds its own reference to the semaphore, which keeps it alive until the
        // signal has been given.
        platform::Clock::schedule(due, [wake] { wake->signal(); });
        wake->wait();
    }
}

}  // namespace quendle
