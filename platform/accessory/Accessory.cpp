/*
 * Connects applications to accessories over stream sockets. Each connection's I/O thread moves
 * bytes between the socket and two bounded buffers, and the streams work on those buffers without
 * touching the socket. Events go from that thread through the attached stream's signaller, which
 * sets a pending bit and signals a run loop source, so the delegate is called on the loop the
 * stream is scheduled on. The manager lists live connections and reports their coming and going on
 * the main thread. Stream state may be locked before a connection's mutex, so a connection
 * releases its own mutex before it signals.
 */
#include "platform/accessory/Accessory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform {

// ---------------------------------------------------------------- the connection

// One accessory connection: the socket to the far end, the two stream buffers and the I/O thread
// that moves bytes between them.
class AccessoryLink {
public:
    // Takes over `socket`, which the destructor closes. The socket is made non-blocking because
    // the I/O thread sends with mutex_ held, and a blocked send would stall the streams. A
    // capacity of 0 is raised to 1, since a buffer without room would accept no byte at all.
    AccessoryLink(int socket, size_t outputCapacity)
        : fd_(socket), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), outputCapacity_(std::max<size_t>(outputCapacity, 1)) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }

    // The flag is set before the wake, so a thread that drains this wake-up also sees the flag.
    // Both descriptors are closed only after the join, because the thread polls them until it
    // returns.
    ~AccessoryLink() {
        stopping_.store(true);
        wake();
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::close(wakeFd_);
    }

    void start() { thread_ = std::thread([this] { run(); }); }

    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // The stream that currently reads or writes this connection, and how to signal it. The I/O
    // thread holds no reference to the stream itself (a stream holds the connection, and the last
    // reference to a connection must never be dropped on its own thread).
    void attachStream(const Stream* stream, bool isInput, std::function<void(StreamEvent)> signaller) {
        std::lock_guard lock(mutex_);
        slot(isInput) = {stream, std::move(signaller)};
    }
    // Clears the slot only while `stream` still owns it. The stream opened last takes the slot,
    // and a late close of an earlier one must not cut off its successor.
    void detachStream(const Stream* stream, bool isInput) {
        std::lock_guard lock(mutex_);
        auto& held = slot(isInput);
        if (held.owner == stream) held = {};
    }

    // --- input side
    long read(uint8_t* buffer, size_t maxLength) {
        bool wasFull;
        size_t n;
        {
            std::lock_guard lock(mutex_);
            const size_t available = inBuffer_.size() - inputStart_;
            // 0 means only that nothing is buffered, on a live connection as well as an ended one;
            // the stream's status tells the two apart.
            if (available == 0) return 0;
            // Noted before any bytes are taken: while the buffer is full the I/O thread leaves
            // POLLIN out of its poll, and without a wake it would not look again.
            wasFull = inBuffer_.size() - inputStart_ >= AccessoryManager::kInputBufferBytes;
            n = std::min(maxLength, available);
            std::copy_n(inBuffer_.data() + inputStart_, n, buffer);
            inputStart_ += n;
            // A read advances inputStart_ instead of moving bytes, and the consumed front is
            // erased once it reaches half the limit. With 40000 bytes buffered, a read of 33000
            // passes 32768, so the remaining 7000 move to the start of the vector.
            if (inputStart_ == inBuffer_.size()) {
                inBuffer_.clear();
                inputStart_ = 0;
            } else if (inputStart_ >= AccessoryManager::kInputBufferBytes / 2) {
                inBuffer_.erase(inBuffer_.begin(), inBuffer_.begin() + static_cast<ptrdiff_t>(inputStart_));
                inputStart_ = 0;
            }
        }
        if (wasFull) wake();  // the socket is read again
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const {
        std::lock_guard lock(mutex_);
        return inBuffer_.size() > inputStart_;
    }

    // --- output side
    long write(const uint8_t* bytes, size_t length) {
        size_t n;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return -1;
            // With a capacity of 4096 and 4000 bytes held, a write of 200 takes 96 and returns 96.
            // The shortfall sets spaceWanted_, which asks the I/O thread to report the next free
            // space.
            n = std::min(length, outputCapacity_ - outBuffer_.size());
            outBuffer_.insert(outBuffer_.end(), bytes, bytes + n);
            if (n < length) spaceWanted_ = true;
        }
        if (n > 0) wake();
        return static_cast<long>(n);
    }
    // More than a test: a negative answer also requests a HasSpaceAvailable event, which is why
    // spaceWanted_ is mutable.
    bool hasSpaceAvailable() const {
        std::lock_guard lock(mutex_);
        const bool has = !ended_ && outBuffer_.size() < outputCapacity_;
        if (!has) spaceWanted_ = true;
        return has;
    }

private:
    // Adds to the eventfd counter, which stays readable until drained. A wake sent before the
    // thread reaches poll is therefore not lost, and several in a row merge into one.
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }

    // Calls a copy of the signaller with mutex_ released. The signaller locks the stream's state,
    // while streamStatus() locks that state first and then this mutex; holding both here in the
    // opposite order could deadlock.
    void signal(bool isInput, StreamEvent event) {
        std::function<void(StreamEvent)> signaller;
        {
            std::lock_guard lock(mutex_);
            signaller = slot(isInput).signaller;
        }
        if (signaller) signaller(event);
    }

    void run() {
        std::vector<uint8_t> chunk(16 * 1024);
        while (!stopping_.load()) {
            short events = 0;
            bool ended;
            {
                std::lock_guard lock(mutex_);
                ended = ended_;
                // Not reading while the input buffer is full lets the socket push back on the far
                // end. POLLOUT is requested only with bytes queued, since an idle socket is
                // normally writable and poll would return at once, over and over.
                if (inBuffer_.size() - inputStart_ < AccessoryManager::kInputBufferBytes) events |= POLLIN;
                if (!outBuffer_.empty()) events |= POLLOUT;
            }
            // poll ignores a negative descriptor, so after the end the thread sleeps on wakeFd_
            // alone until the destructor stops it. A socket whose peer has gone would otherwise
            // end every poll immediately.
            pollfd fds[2] = {{ended ? -1 : fd_, events, 0}, {wakeFd_, POLLIN, 0}};
            {
                ForeignWaitScope waiting;
                if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
            }
            if (stopping_.load() || ended) continue;

            bool gotBytes = false, gotSpace = false, end = false;
            const short revents = fds[0].revents;
            if (revents & POLLIN) {
                size_t room;
                {
                    std::lock_guard lock(mutex_);
                    // Still valid once the lock is released: only this thread adds to inBuffer_,
                    // so a concurrent read() can only make more room. It is above 0 because POLLIN
                    // was requested only with room left; a zero-length read would return 0 and
                    // pass for the end.
                    room = AccessoryManager::kInputBufferBytes - (inBuffer_.size() - inputStart_);
                }
                const ssize_t n = ::read(fd_, chunk.data(), std::min(room, chunk.size()));
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    inBuffer_.insert(inBuffer_.end(), chunk.begin(), chunk.begin() + n);
                    gotBytes = true;
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // A count of 0 is the far end closing in order. EAGAIN and EINTR are not
                    // failures, and the next poll tries again.
                    end = true;
                }
            } else if (revents & (POLLHUP | POLLERR)) {
                end = true;
            }
            if (!end && (revents & POLLOUT)) {
                std::lock_guard lock(mutex_);
                // The buffer cannot be empty here, as POLLOUT was requested with bytes queued and
                // nothing else removes them. A partial send leaves the rest for the next pass, and
                // MSG_NOSIGNAL makes a vanished peer an error instead of a SIGPIPE.
                const ssize_t n = ::send(fd_, outBuffer_.data(), outBuffer_.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    outBuffer_.erase(outBuffer_.begin(), outBuffer_.begin() + n);
                    // Space is reported only if a write or a space test was refused since the last
                    // report; several refusals give one event.
                    if (spaceWanted_) {
                        spaceWanted_ = false;
                        gotSpace = true;
                    }
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    end = true;
                }
            }
            if (gotBytes) signal(true, StreamEvent::HasBytesAvailable);
            if (gotSpace) signal(false, StreamEvent::HasSpaceAvailable);
            if (end) {
                {
                    std::lock_guard lock(mutex_);
                    // Set before the signals, so a delegate handling EndEncountered already finds
                    // the new status.
                    ended_ = true;
                }
                signal(true, StreamEvent::EndEncountered);
                signal(false, StreamEvent::EndEncountered);
                AccessoryManager::shared().connectionEnded(*this);
            }
        }
    }

    const int fd_;
    const int wakeFd_;
    const size_t outputCapacity_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> inBuffer_;
    // Index of the first unread byte in inBuffer_; the unread count is the size minus this, and it
    // never passes the end.
    size_t inputStart_ = 0;
    std::vector<uint8_t> outBuffer_;
    mutable bool spaceWanted_ = false;
    bool ended_ = false;
    struct Slot {
        // Only compared, never dereferenced, so it does not need the stream to be alive.
        const Stream* owner = nullptr;
        std::function<void(StreamEvent)> signaller;
    };
    Slot inputStream_;
    Slot outputStream_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    // The stream slots (named apart from the buffers above).
    Slot& slot(bool isInput) { return isInput ? inputStream_ : outputStream_; }
};


// ---------------------------------------------------------------- accessories

struct AccessoryDelegateSlot {
    std::mutex mutex;
    std::weak_ptr<AccessoryDelegate> delegate;
};

Accessory::Accessory(uint64_t connectionID, AccessoryDescription description, std::shared_ptr<AccessoryLink> link)
    : connectionID_(connectionID),
      description_(std::move(description)),
      link_(std::move(link)),
      delegate_(std::make_shared<AccessoryDelegateSlot>()) {}

Accessory::~Accessory() = default;

bool Accessory::speaks(const std::string& protocol) const {
    return std::find(description_.protocolStrings.begin(), description_.protocolStrings.end(), protocol) !=
           description_.protocolStrings.end();
}

// Turns false as soon as the I/O thread records the end, which can be before the delegate hears of
// it on the main thread.
bool Accessory::isConnected() const { return !link_->ended(); }

void Accessory::setDelegate(std::weak_ptr<AccessoryDelegate> delegate) {
    std::lock_guard lock(delegate_->mutex);
    delegate_->delegate = std::move(delegate);
}

// The strong reference keeps the delegate alive while the caller uses it; null when none is set or
// it has gone.
std::shared_ptr<AccessoryDelegate> Accessory::delegate() const {
    std::lock_guard lock(delegate_->mutex);
    return delegate_->delegate.lock();
}

struct AccessoryManager::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Accessory>> connected;
    int registrations = 0;
    uint64_t nextConnectionID = 1;
};

AccessoryManager& AccessoryManager::shared() {
    // Never destroyed: connections' threads may still report to it while the process ends.
    static AccessoryManager* manager = new AccessoryManager;
    return *manager;
}

AccessoryManager::State& AccessoryManager::state() const {
    static State* state = new State;
    return *state;
}

std::vector<std::shared_ptr<Accessory>> AccessoryManager::connectedAccessories() const {
    std::lock_guard lock(state().mutex);
    return state().connected;
}

void AccessoryManager::registerForLocalNotifications() {
    std::lock_guard lock(state().mutex);
    ++state().registrations;
}

void AccessoryManager::unregisterForLocalNotifications() {
    std::lock_guard lock(state().mutex);
    // A surplus unregister is ignored. A count of -1 would cancel out the next registration.
    if (state().registrations > 0) --state().registrations;
}

std::shared_ptr<Accessory> AccessoryManager::attach(AccessoryDescription description, int socket) {
    auto link = std::make_shared<AccessoryLink>(socket, description.outputBufferBytes);
    std::shared_ptr<Accessory> accessory;
    {
        std::lock_guard lock(state().mutex);
        accessory = std::make_shared<Accessory>(state().nextConnectionID++, std::move(description), link);
        state().connected.push_back(accessory);
    }
    // Started only once the accessory is listed, because connectionEnded() looks it up there. If
    // the far end had already closed, an earlier start could report the end before the entry
    // existed and leave it listed.
    link->start();
    DispatchQueue::main()->async([this, accessory] {
        bool registered;
        {
            // Tested when the block runs, so a registration made after attach() but before this
            // block still gets the notification.
            std::lock_guard lock(state().mutex);
            registered = state().registrations > 0;
        }
        if (registered) NotificationCenter::defaultCenter().post(kDidConnectNotification, accessory);
    });
    return accessory;
}

void AccessoryManager::connectionEnded(AccessoryLink& link) {
    std::shared_ptr<Accessory> gone;
    {
        std::lock_guard lock(state().mutex);
        auto& list = state().connected;
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a->link().get() == &link; });
        if (it == list.end()) return;
        gone = std::move(*it);
        list.erase(it);
    }
    // Runs on the connection's own thread, which must not hold the last reference (the connection
    // waits for that thread when it goes): the reference moves into the main-thread block.
    DispatchQueue::main()->async([this, gone = std::move(gone)] {
        // The delegate is told whether or not anyone registered; registrations govern only the
        // notification.
        if (const auto delegate = gone->delegate()) delegate->accessoryDidDisconnect(*gone);
        bool registered;
        {
            std::lock_guard lock(state().mutex);
            registered = state().registrations > 0;
        }
        if (registered) NotificationCenter::defaultCenter().post(kDidDisconnectNotification, gone);
    });
}

// ---------------------------------------------------------------- streams

struct Stream::State {
    std::mutex mutex;
    std::weak_ptr<StreamDelegate> delegate;
    StreamStatus status = StreamStatus::NotOpen;
    std::weak_ptr<RunLoop> runLoop;
    RunLoop::Mode mode;
    std::shared_ptr<RunLoopSource> source;
    // StreamEvent bits raised but not yet delivered. Repeats of one event before delivery merge
    // into a single call.
    std::atomic<uint32_t> pending{0};
};

Stream::Stream(std::shared_ptr<AccessoryLink> link, bool isInput)
    : link_(std::move(link)), isInput_(isInput), state_(std::make_shared<State>()) {}

Stream::~Stream() {
    std::shared_ptr<RunLoopSource> source;
    {
        std::lock_guard lock(state_->mutex);
        source = std::move(state_->source);
    }
    if (source) source->invalidate();
    link_->detachStream(this, isInput_);
}

void Stream::setDelegate(std::weak_ptr<StreamDelegate> delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = std::move(delegate);
}

std::shared_ptr<StreamDelegate> Stream::delegate() const {
    std::lock_guard lock(state_->mutex);
    return state_->delegate.lock();
}

void Stream::scheduleInRunLoop(const std::shared_ptr<RunLoop>& runLoop, const RunLoop::Mode& mode) {
    std::weak_ptr<Stream> weak = std::static_pointer_cast<Stream>(shared_from_this());
    // The stream's own state holds this source, so the block keeps only a weak reference; a strong
    // one would keep the stream alive through itself.
    auto source = RunLoopSource::create([weak] {
        const auto self = weak.lock();
        if (!self) return;
        // Takes all the bits and clears them in one step, so an event raised during delivery
        // counts for the next round. Bits go out in ascending order: 18 gives HasBytesAvailable
        // (2) and then EndEncountered (16).
        const uint32_t events = self->state_->pending.exchange(0);
        for (uint32_t bit = 1; bit <= static_cast<uint32_t>(StreamEvent::EndEncountered); bit <<= 1) {
            if (!(events & bit)) continue;
            // Tested before each event, because the delegate may close the stream while handling
            // the previous one.
            if (self->streamStatus() == StreamStatus::Closed) return;
            if (const auto delegate = self->delegate()) delegate->streamHandleEvent(*self, static_cast<StreamEvent>(bit));
        }
    });
    {
        std::lock_guard lock(state_->mutex);
        state_->runLoop = runLoop;
        state_->mode = mode;
        state_->source = source;
    }
    runLoop->addSource(source, mode);
    // Delivers events raised before the stream was scheduled, such as OpenCompleted from an
    // earlier open().
    if (state_->pending.load() != 0) source->signal();
}

void Stream::removeFromRunLoop(const std::shared_ptr<RunLoop>& runLoop, const RunLoop::Mode& mode) {
    std::shared_ptr<RunLoopSource> source;
    {
        std::lock_guard lock(state_->mutex);
        // A loop or mode other than the current one is ignored, leaving the present schedule in
        // place.
        if (state_->runLoop.lock() != runLoop || state_->mode != mode) return;
        source = std::move(state_->source);
        state_->runLoop.reset();
    }
    if (!source) return;
    runLoop->removeSource(source, mode);
    source->invalidate();
}

void Stream::open() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->status != StreamStatus::NotOpen) return;
        state_->status = StreamStatus::Open;
    }
    // Attached before the connection is examined below, so bytes arriving in between are not
    // missed; if both paths raise the event, the bits merge. The weak reference lets a signal
    // already under way outlast the stream.
    link_->attachStream(this, isInput_, [weak = std::weak_ptr<State>(state_)](StreamEvent event) {
        if (const auto state = weak.lock()) signalState(state, event);
    });
    signal(StreamEvent::OpenCompleted);
    if (link_->ended()) {
        signal(StreamEvent::EndEncountered);
    } else if (isInput_ ? link_->hasBytesAvailable() : link_->hasSpaceAvailable()) {
        signal(isInput_ ? StreamEvent::HasBytesAvailable : StreamEvent::HasSpaceAvailable);
    }
}

void Stream::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->status = StreamStatus::Closed;
    }
    state_->pending.store(0);
    link_->detachStream(this, isInput_);
}

StreamStatus Stream::streamStatus() const {
    std::lock_guard lock(state_->mutex);
    // An input stream stays Open after the end until its buffered bytes are read, while an output
    // stream is AtEnd at once.
    if (state_->status == StreamStatus::Open && link_->ended() && !(isInput_ && link_->hasBytesAvailable()))
        return StreamStatus::AtEnd;
    return state_->status;
}

void Stream::signal(StreamEvent event) { signalState(state_, event); }

void Stream::signalState(const std::shared_ptr<State>& state, StreamEvent event) {
    // The bit is set before the source is looked up, whereas scheduleInRunLoop() stores the source
    // before testing the bits. Whichever runs first, one of them sees the other's work and
    // signals.
    state->pending.fetch_or(static_cast<uint32_t>(event));
    std::shared_ptr<RunLoopSource> source;
    {
        std::lock_guard lock(state->mutex);
        source = state->source;
    }
    if (source) source->signal();
}

long InputStream::read(uint8_t* buffer, size_t maxLength) {
    const auto status = streamStatus();
    // AtEnd is let through so that a drained stream reads as 0, the end, and not as the error -1.
    if (status != StreamStatus::Open && status != StreamStatus::AtEnd) return -1;
    return link_->read(buffer, maxLength);
}

bool InputStream::hasBytesAvailable() const {
    return streamStatus() == StreamStatus::Open && link_->hasBytesAvailable();
}

long OutputStream::write(const uint8_t* bytes, size_t length) {
    if (streamStatus() != StreamStatus::Open) return -1;
    return link_->write(bytes, length);
}

bool OutputStream::hasSpaceAvailable() const {
    return streamStatus() == StreamStatus::Open && link_->hasSpaceAvailable();
}

// ---------------------------------------------------------------- sessions

AccessorySession::AccessorySession(std::shared_ptr<Accessory> accessory, std::string protocolString)
    : accessory_(std::move(accessory)),
      protocolString_(std::move(protocolString)),
      input_(std::make_shared<InputStream>(accessory_->link())),
      output_(std::make_shared<OutputStream>(accessory_->link())) {}

std::shared_ptr<AccessorySession> AccessorySession::create(const std::shared_ptr<Accessory>& accessory,
                                                           const std::string& protocolString) {
    // The connection may still end right after this test; the streams then report EndEncountered
    // when opened.
    if (!accessory || !accessory->isConnected() || !accessory->speaks(protocolString)) return nullptr;
    return std::make_shared<AccessorySession>(accessory, protocolString);
}

}  // namespace platform
