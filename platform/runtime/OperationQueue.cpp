/*
 * Runs blocks on dispatch queues while keeping the number in progress within a limit. Adding,
 * finishing, resuming and changing the limit all end in startMoreLocked, which moves blocks from
 * `waiting` to a dispatch queue and counts them in `running`. One mutex guards this state. Each
 * operation that finishes starts the next ones, and wakes the waiting threads once nothing is
 * left.
 */
#include "platform/runtime/OperationQueue.h"

#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/core/detail/Activity.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform {

namespace {
thread_local OperationQueue* tlCurrentOperationQueue = nullptr;
}  // namespace

struct OperationQueue::Impl {
    mutable std::mutex m;
    std::string name;
    long maxCount = kDefaultMaxConcurrentOperationCount;
    bool suspended = false;
    bool isMain = false;
    std::deque<std::function<void()>> waiting;
    // Counts operations from the moment they are handed to a dispatch queue, even if they have not
    // begun there.
    long running = 0;
    std::vector<std::shared_ptr<detail::Parker>> idleWaiters;
    // Weak, because the queue owns this Impl and a strong pointer would keep both alive for ever.
    std::weak_ptr<OperationQueue> owner;

    // Starts as many waiting operations as the limit allows (called with `m` held).
    void startMoreLocked() {
        // A negative limit means none, and 0 starts nothing. With a limit of 2, one running and
        // three waiting, one more starts and two stay.
        while (!suspended && !waiting.empty() && (maxCount < 0 || running < maxCount)) {
            auto op = std::move(waiting.front());
            waiting.pop_front();
            ++running;
            auto self = owner.lock();
            if (!self) return;
            auto target = isMain ? DispatchQueue::main() : DispatchQueue::global();
            // The captured `self` keeps the queue alive until the operation has finished, even if
            // its other owners let go.
            target->async([self, op = std::move(op)] {
                // The old value is put back rather than null, so an operation that runs inside
                // another on this thread leaves the outer one's queue current.
                OperationQueue* previous = tlCurrentOperationQueue;
                tlCurrentOperationQueue = self.get();
                op();
                tlCurrentOperationQueue = previous;
                self->impl_->finished();
            });
        }
    }

    void finished() {
        std::vector<std::shared_ptr<detail::Parker>> wake;
        {
            std::lock_guard lk(m);
            // Frees the slot before looking for more. With a limit of 1 and one waiting, `running`
            // goes 1, 0, 1 and the waiters stay asleep.
            --running;
            startMoreLocked();
            if (running == 0 && waiting.empty()) wake.swap(idleWaiters);
        }
        for (auto& p : wake) p->unpark();
    }
};

OperationQueue::OperationQueue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
    auto impl = std::make_shared<Impl>();
    impl->name = std::move(name);
    auto q = std::make_shared<OperationQueue>(impl);
    impl->owner = q;
    return q;
}

std::shared_ptr<OperationQueue> OperationQueue::mainQueue() {
    static const auto* q = new std::shared_ptr<OperationQueue>([] {
        auto impl = std::make_shared<Impl>();
        impl->name = "Main Operation Queue";
        impl->maxCount = 1;
        impl->isMain = true;
        auto queue = std::make_shared<OperationQueue>(impl);
        impl->owner = queue;
        return queue;
    }());
    return *q;
}

std::shared_ptr<OperationQueue> OperationQueue::currentQueue() {
    if (tlCurrentOperationQueue) return tlCurrentOperationQueue->shared_from_this();
    if (DispatchQueue::isMainThread()) return mainQueue();
    return nullptr;
}

void OperationQueue::addOperation(std::function<void()> block) {
    if (!block) return;
    std::lock_guard lk(impl_->m);
    impl_->waiting.push_back(std::move(block));
    impl_->startMoreLocked();
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lk(impl_->m);
    return impl_->waiting.size() + static_cast<size_t>(impl_->running);
}

void OperationQueue::cancelAllOperations() {
    // Dropped blocks are destroyed after the lock is released, as their captures may call this
    // queue.
    std::deque<std::function<void()>> doomed;
    std::vector<std::shared_ptr<detail::Parker>> wake;
    {
        std::lock_guard lk(impl_->m);
        doomed.swap(impl_->waiting);
        // If something is still running, finished() wakes the waiters instead.
        if (impl_->running == 0) wake.swap(impl_->idleWaiters);
    }
    for (auto& p : wake) p->unpark();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::shared_ptr<detail::Parker> p;
    {
        std::lock_guard lk(impl_->m);
        // With nothing running, a suspended queue does not block the caller, since its waiting
        // operations cannot start until it is resumed.
        if (impl_->running == 0 && (impl_->waiting.empty() || impl_->suspended)) return;
        p = detail::Parker::create();
        // Registered under the same lock as the check, so the last operation cannot finish
        // unnoticed in between.
        impl_->idleWaiters.push_back(p);
    }
    p->park(std::numeric_limits<double>::infinity());
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
    std::lock_guard lk(impl_->m);
    // The main queue keeps its limit of 1; the request is ignored.
    if (impl_->isMain) return;
    impl_->maxCount = count;
    // A lower limit stops nothing that is running; new operations start once `running` has fallen
    // below it.
    impl_->startMoreLocked();
}

long OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lk(impl_->m);
    return impl_->maxCount;
}

void OperationQueue::setSuspended(bool suspended) {
    std::lock_guard lk(impl_->m);
    impl_->suspended = suspended;
    impl_->startMoreLocked();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lk(impl_->m);
    return impl_->suspended;
}

std::string OperationQueue::name() const {
    std::lock_guard lk(impl_->m);
    return impl_->name;
}

void OperationQueue::setName(std::string name) {
    std::lock_guard lk(impl_->m);
    impl_->name = std::move(name);
}

}  // namespace platform
