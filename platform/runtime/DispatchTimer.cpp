/*
 * Turns deadlines on the Clock into handler runs on a dispatch queue, with one mutex guarding the
 * state. An armed deadline calls onDeadline, which counts the tick, arms the next one and queues
 * runHandler unless a run is already waiting. Arming needs a schedule and a suspend count of zero,
 * so setTimer and resume may come in either order. Clock callbacks and queued runs hold the state
 * weakly, so neither keeps a dropped timer alive.
 */
#include "platform/runtime/DispatchTimer.h"

#include <cmath>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform {

struct DispatchTimer::Impl : std::enable_shared_from_this<DispatchTimer::Impl> {
    std::mutex m;
    std::shared_ptr<DispatchQueue> queue;
    Handler handler;
    Handler cancelHandler;
    bool configured = false;
    double nextDue = 0;
    double interval = 0;   // <= 0: one-shot
    int suspendCount = 1;  // created suspended, as on the platform
    bool cancelled = false;
    bool armedOneShotDone = false;
    Clock::DeadlineId deadline = Clock::kNoDeadline;
    // Raised by setTimer; a callback carrying an older value belongs to a replaced schedule and is
    // dropped in onDeadline.
    uint64_t generation = 0;
    unsigned long pendingFires = 0;
    bool runQueued = false;
    unsigned long lastFireCount = 0;

    // An infinite interval counts as one-shot, which also keeps it out of the grid arithmetic in
    // onDeadline.
    bool repeating() const { return interval > 0 && std::isfinite(interval); }

    // The caller must hold m. Any earlier deadline is withdrawn first, so calling this again
    // replaces it.
    void armLocked() {
        if (deadline != Clock::kNoDeadline) Clock::cancel(deadline);
        deadline = Clock::kNoDeadline;
        if (cancelled || suspendCount > 0 || !configured || armedOneShotDone) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        const uint64_t gen = generation;
        deadline = Clock::schedule(nextDue, [weak, gen] {
            if (auto self = weak.lock()) self->onDeadline(gen);
        });
    }

    void onDeadline(uint64_t gen) {
        std::lock_guard lk(m);
        if (cancelled || gen != generation || suspendCount > 0) return;
        deadline = Clock::kNoDeadline;
        ++pendingFires;
        const double now = Clock::uptime();
        if (repeating()) {
            double next = nextDue + interval;
            // A tick that could not be delivered in time is merged, not made up later.
            if (next <= now) next += interval * (std::floor((now - next) / interval) + 1);
            // On whole nanoseconds, as the virtual clock steps: added up, the interval drifts off them.
            nextDue = Clock::onWholeNanosecond(next);
            armLocked();
        } else {
            armedOneShotDone = true;
        }
        if (!runQueued) {
            runQueued = true;
            std::weak_ptr<Impl> weak = weak_from_this();
            queue->async([weak] {
                if (auto self = weak.lock()) self->runHandler();
            });
        }
    }

    void runHandler() {
        Handler h;
        {
            std::lock_guard lk(m);
            // Cleared before the handler runs, so a tick falling due during a long run queues
            // another one instead of being lost.
            runQueued = false;
            if (cancelled || pendingFires == 0) return;
            lastFireCount = pendingFires;
            pendingFires = 0;
            h = handler;
        }
        // Called on a copy and without the lock, so the handler may call cancel or setTimer on its
        // own timer, even though cancel clears the stored one.
        if (h) h();
    }

    void cancel() {
        Handler ch;
        std::shared_ptr<DispatchQueue> q;
        {
            std::lock_guard lk(m);
            if (cancelled) return;
            cancelled = true;
            if (deadline != Clock::kNoDeadline) Clock::cancel(deadline);
            deadline = Clock::kNoDeadline;
            // Moved out under the lock after the cancelled check, so repeated or concurrent
            // cancels queue it at most once.
            ch = std::move(cancelHandler);
            q = queue;
            // The handler often holds its owner; let go of it now.
            handler = nullptr;
        }
        if (ch) q->async(std::move(ch));
    }
};

DispatchTimer::DispatchTimer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DispatchTimer::~DispatchTimer() {
    impl_->cancel();
}

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue) {
    auto impl = std::make_shared<Impl>();
    impl->queue = queue ? std::move(queue) : DispatchQueue::global();
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(impl)));
}

std::shared_ptr<DispatchTimer> DispatchTimer::start(std::shared_ptr<DispatchQueue> queue, double start,
                                                    double interval, Handler handler) {
    auto timer = create(std::move(queue));
    // Set before resume arms the deadline, so even a tick due at once finds its handler.
    timer->setEventHandler(std::move(handler));
    timer->setTimer(start, interval);
    timer->resume();
    return timer;
}

void DispatchTimer::setTimer(double start, double interval, double) {
    std::lock_guard lk(impl_->m);
    impl_->configured = true;
    impl_->nextDue = Clock::uptimeAfter(start > 0 ? start : 0);
    impl_->interval = interval;
    // Lets a one-shot that has already fired be armed again by a new schedule.
    impl_->armedOneShotDone = false;
    ++impl_->generation;
    impl_->armLocked();
}

void DispatchTimer::setEventHandler(Handler handler) {
    std::lock_guard lk(impl_->m);
    if (!impl_->cancelled) impl_->handler = std::move(handler);
}

void DispatchTimer::setCancelHandler(Handler handler) {
    std::lock_guard lk(impl_->m);
    if (!impl_->cancelled) impl_->cancelHandler = std::move(handler);
}

void DispatchTimer::resume() {
    std::lock_guard lk(impl_->m);
    // Surplus resumes are ignored, so the count never goes negative.
    if (impl_->suspendCount == 0) return;
    if (--impl_->suspendCount == 0) impl_->armLocked();
}

void DispatchTimer::suspend() {
    std::lock_guard lk(impl_->m);
    // Only the first of nested suspends withdraws the deadline. nextDue is kept, so the last
    // matching resume continues on the same grid.
    if (impl_->suspendCount++ == 0 && impl_->deadline != Clock::kNoDeadline) {
        Clock::cancel(impl_->deadline);
        impl_->deadline = Clock::kNoDeadline;
    }
}

void DispatchTimer::cancel() {
    impl_->cancel();
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard lk(impl_->m);
    return impl_->cancelled;
}

unsigned long DispatchTimer::lastFireCount() const {
    std::lock_guard lk(impl_->m);
    return impl_->lastFireCount;
}

}  // namespace platform
