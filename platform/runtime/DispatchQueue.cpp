#include "platform/runtime/DispatchQueue.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/detail/Activity.h"
#include "platform/core/detail/Futex.h"
#include "platform/runtime/AlternateSignalStack.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/detail/Internal.h"

namespace platform {

namespace {

// ------------------------------------------------------------------------------------ worker pool

// Threads behind the global queues. A task that blocks keeps its thread; the pool makes another
// one whenever queued tasks outnumber the threads on their way to them, up to a generous cap
// (blocks on the platform may wait for each other, so starving them of threads would deadlock).
//
// Hand-offs are direct: an idle thread parks on its own flag, and a submit wakes the one that
// went idle last (its cache and its core are the warmest), outside the pool's lock, so the woken
// thread does not run into the lock the waker still holds. (Watching the queue for a while before
// parking was tried: on a loaded machine it takes the processor from the very thread that is
// about to hand work over.)
class WorkerPool {
public:
    static constexpr int kMaxThreads = 128;

    void submit(int priority, std::function<void()> task) {
        Worker* wake = nullptr;
        {
            std::lock_guard lk(m_);
            queues_[priority].push_back(std::move(task));
            const long queued = ++queued_;
            if (queued > waking_) {
                if (!idle_.empty()) {
                    wake = idle_.back();
                    idle_.pop_back();
                    ++waking_;
                } else if (threads_ < kMaxThreads) {
                    ++threads_;
                    ++waking_;
                    std::thread([this] { work(); }).detach();
                }
            }
        }
        if (wake) wake->wake();
    }

private:
    // An idle thread's parking spot: a word the thread sleeps on in the kernel (detail/Futex.h).
    // (std::binary_semaphore spins with sched_yield before it sleeps, which takes the processor
    // from busy threads on a loaded machine, and a thread woken after such a spin was measured to
    // start its task three times later: about 14 against 4.5 microseconds from the post. A
    // condition variable costs the woken thread one more system call at its unlock.)
    struct Worker {
        static constexpr uint32_t kIdle = 0, kSleeping = 1, kPosted = 2;
        std::atomic<uint32_t> state{kIdle};

        void wake() {
            if (state.exchange(kPosted) == kSleeping) detail::futexWake(state, 1);
        }
        void sleep() {
            for (;;) {
                uint32_t s = state.load();
                if (s == kPosted) {
                    state.store(kIdle);
                    return;
                }
                if (s == kIdle && !state.compare_exchange_strong(s, kSleeping)) continue;
                detail::futexWait(state, kSleeping);
            }
        }
    };

    // Takes the most urgent task (caller holds the lock).
    bool takeLocked(std::function<void()>& task) {
        for (auto& q : queues_) {
            if (!q.empty()) {
                task = std::move(q.front());
                q.pop_front();
                --queued_;
                return true;
            }
        }
        return false;
    }

    void work() {
        pthread_setname_np(pthread_self(), "dispatch.worker");
        ensureAlternateSignalStack();
        Worker self;
        std::unique_lock lk(m_);
        --waking_;
        for (;;) {
            std::function<void()> task;
            if (!takeLocked(task)) {
                idle_.push_back(&self);
                lk.unlock();
                self.sleep();
                lk.lock();
                --waking_;
                continue;
            }
            lk.unlock();
            task();
            task = nullptr;
            lk.lock();
        }
    }


    std::mutex m_;
    std::deque<std::function<void()>> queues_[4];
    long queued_ = 0;
    long waking_ = 0;            // threads woken (or made) that have not taken the lock yet
    std::vector<Worker*> idle_;    // parked threads, the last one to park at the back
    int threads_ = 0;
};

WorkerPool& pool() {
    static WorkerPool* p = new WorkerPool;  // never destroyed: detached workers use it until exit
    return *p;
}

// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<DispatchQueue*> tlQueueStack;

struct QueueScope {
    explicit QueueScope(DispatchQueue* q) { tlQueueStack.push_back(q); }
    ~QueueScope() { tlQueueStack.pop_back(); }
};

}  // namespace

// ---------------------------------------------------------------------------------- DispatchQueue

struct DispatchQueue::Impl {
    enum class Kind { Main, Global, Serial, Concurrent };
    Kind kind = Kind::Serial;
    std::string label;
    int priority = 1;

    mutable std::mutex m;
    std::deque<std::pair<Block, bool>> items;  // serial and main queues; bool: counted as activity
    bool scheduled = false;                    // a drain is queued or running (serial)
    int suspendCount = 0;
    std::shared_ptr<DispatchQueue> target;
    std::unordered_map<const void*, void*> specifics;
    std::atomic<size_t> pending{0};
    // Work that ends up on the main thread is not counted as activity: the main thread is the one
    // that waits for the process to be quiet, and it runs that work itself while it does.
    std::atomic<bool> counted{true};

    static constexpr int kDrainBudget = 128;

    static void drain(const std::shared_ptr<DispatchQueue>& self);
    static bool mainHasItems();
    static bool drainMainBatch();
    static void scheduleDrain(const std::shared_ptr<DispatchQueue>& self);

    bool runsOnMain() const {
        if (kind == Kind::Main) return true;
        std::shared_ptr<DispatchQueue> t;
        {
            std::lock_guard lk(m);
            t = target;
        }
        return t && t->impl_->runsOnMain();
    }
};

namespace {

std::shared_ptr<DispatchQueue> makeQueue(std::shared_ptr<DispatchQueue::Impl> impl);

}  // namespace

DispatchQueue::DispatchQueue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DispatchQueue::~DispatchQueue() = default;

namespace {

struct QueueMaker : DispatchQueue {
    explicit QueueMaker(std::shared_ptr<DispatchQueue::Impl> impl) : DispatchQueue(std::move(impl)) {}
};

std::shared_ptr<DispatchQueue> makeQueue(std::shared_ptr<DispatchQueue::Impl> impl) {
    return std::make_shared<QueueMaker>(std::move(impl));
}

}  // namespace

// The shared queues live for the whole process (never destroyed: worker threads may still use
// them while the process exits).
std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const auto* q = new std::shared_ptr<DispatchQueue>([] {
        auto impl = std::make_shared<Impl>();
        impl->kind = Impl::Kind::Main;
        impl->label = "main-thread";
        impl->counted = false;
        return makeQueue(impl);
    }());
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
    static const auto* queues = new std::shared_ptr<DispatchQueue>[4] {
        [] {
            auto impl = std::make_shared<Impl>();
            impl->kind = Impl::Kind::Global;
            impl->label = "global.high";
            impl->priority = 0;
            return makeQueue(impl);
        }(),
            [] {
                auto impl = std::make_shared<Impl>();
                impl->kind = Impl::Kind::Global;
                impl->label = "global.default";
                impl->priority = 1;
                return makeQueue(impl);
            }(),
            [] {
                auto impl = std::make_shared<Impl>();
                impl->kind = Impl::Kind::Global;
                impl->label = "global.low";
                impl->priority = 2;
                return makeQueue(impl);
            }(),
            [] {
                auto impl = std::make_shared<Impl>();
                impl->kind = Impl::Kind::Global;
                impl->label = "global.background";
                impl->priority = 3;
                return makeQueue(impl);
            }(),
    };
    return queues[static_cast<int>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Attributes attributes,
                                                     std::shared_ptr<DispatchQueue> target) {
    auto impl = std::make_shared<Impl>();
    impl->kind = attributes == Attributes::Serial ? Impl::Kind::Serial : Impl::Kind::Concurrent;
    impl->label = std::move(label);
    impl->target = target ? std::move(target) : global(Priority::Default);
    impl->priority = impl->target->impl_->priority;
    impl->counted = !impl->runsOnMain();
    return makeQueue(impl);
}

const std::string& DispatchQueue::label() const {
    return impl_->label;
}
bool DispatchQueue::isSerial() const {
    return impl_->kind == Impl::Kind::Serial || impl_->kind == Impl::Kind::Main;
}
bool DispatchQueue::isMain() const {
    return impl_->kind == Impl::Kind::Main;
}

std::shared_ptr<DispatchQueue> DispatchQueue::target() const {
    std::lock_guard lk(impl_->m);
    return impl_->target;
}

void DispatchQueue::setTarget(std::shared_ptr<DispatchQueue> target) {
    if (impl_->kind == Impl::Kind::Main || impl_->kind == Impl::Kind::Global) return;
    if (!target) target = global(Priority::Default);
    // A queue must not end up targeting itself.
    for (auto t = target; t; t = t->target())
        if (t.get() == this) return;
    {
        std::lock_guard lk(impl_->m);
        impl_->target = target;
        impl_->priority = target->impl_->priority;
    }
    impl_->counted = !impl_->runsOnMain();
}

namespace {

// Runs one block handed to `q`, with the accounting the virtual clock relies on.
void runItem(DispatchQueue* q, DispatchQueue::Impl& impl, const DispatchQueue::Block& block, bool counted) {
    QueueScope scope(q);
    if (counted) detail::threadHoldUnit();
    block();
    if (counted) detail::threadReleaseUnit();
    impl.pending.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void DispatchQueue::async(Block block) {
    if (!block) return;
    auto& impl = *impl_;
    impl.pending.fetch_add(1, std::memory_order_acq_rel);
    switch (impl.kind) {
        case Impl::Kind::Main: {
            bool wasEmpty;
            {
                std::lock_guard lk(impl.m);
                wasEmpty = impl.items.empty();
                impl.items.emplace_back(std::move(block), false);
            }
            // The main loop takes the whole queue at once, so only the first block of a batch
            // needs to wake it.
            if (wasEmpty) runtime_detail::mainQueueDidReceiveWork();
            return;
        }
        case Impl::Kind::Global: {
            detail::activityAdd(1);
            runtime_detail::submitToPool(impl.priority,
                                         [self = shared_from_this(), block = std::move(block)] {
                                             runItem(self.get(), *self->impl_, block, true);
                                         });
            return;
        }
        case Impl::Kind::Concurrent: {
            auto t = target();
            auto self = shared_from_this();
            if (t->impl_->kind == Impl::Kind::Global) {
                detail::activityAdd(1);
                runtime_detail::submitToPool(t->impl_->priority, [self, block = std::move(block)] {
                    runItem(self.get(), *self->impl_, block, true);
                });
            } else {
                // The target does the accounting of the hand-over.
                t->async(
                    [self, block = std::move(block)] { runItem(self.get(), *self->impl_, block, false); });
            }
            return;
        }
        case Impl::Kind::Serial: {
            bool startDrain = false;
            {
                std::lock_guard lk(impl.m);
                const bool counted = impl.counted.load() && impl.suspendCount == 0;
                impl.items.emplace_back(std::move(block), counted);
                if (counted) detail::activityAdd(1);
                if (!impl.scheduled && impl.suspendCount == 0) {
                    impl.scheduled = true;
                    startDrain = true;
                }
            }
            if (startDrain) Impl::scheduleDrain(shared_from_this());
            return;
        }
    }
}

void DispatchQueue::Impl::drain(const std::shared_ptr<DispatchQueue>& self) {
    auto& im = *self->impl_;
    QueueScope scope(self.get());
    for (int n = 0; n < kDrainBudget; ++n) {
        std::pair<Block, bool> item;
        {
            std::lock_guard lk(im.m);
            if (im.items.empty() || im.suspendCount > 0) {
                im.scheduled = false;
                return;
            }
            item = std::move(im.items.front());
            im.items.pop_front();
        }
        if (item.second) detail::threadHoldUnit();
        item.first();
        item.first = nullptr;  // captures die before the unit is given back
        if (item.second) detail::threadReleaseUnit();
        im.pending.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Budget used up: let other queues' work in, then carry on.
    {
        std::lock_guard lk(im.m);
        if (im.items.empty() || im.suspendCount > 0) {
            im.scheduled = false;
            return;
        }
    }
    scheduleDrain(self);
}

// Hands a drain of a serial queue to its target.
void DispatchQueue::Impl::scheduleDrain(const std::shared_ptr<DispatchQueue>& self) {
    auto t = self->target();
    if (t->impl_->kind == Kind::Global) {
        runtime_detail::submitToPool(t->impl_->priority, [self] { drain(self); });
    } else {
        t->async([self] { drain(self); });
    }
}

void DispatchQueue::sync(const Block& block) {
    if (!block) return;
    auto& impl = *impl_;
    if (impl.kind == Impl::Kind::Global || impl.kind == Impl::Kind::Concurrent || isCurrent()) {
        // Concurrent queues run sync blocks on the caller's thread; a serial queue the caller is
        // already running on does the same rather than deadlock.
        QueueScope scope(this);
        block();
        return;
    }
    auto parker = detail::Parker::create();
    async([&block, parker] {
        block();
        parker->unpark();
    });
    parker->park(std::numeric_limits<double>::infinity());
}

void DispatchQueue::after(double seconds, Block block) {
    if (!block) return;
    if (!(seconds > 0)) seconds = 0;
    auto self = shared_from_this();
    Clock::schedule(Clock::uptimeAfter(seconds),
                    [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void DispatchQueue::suspend() {
    auto& impl = *impl_;
    if (impl.kind == Impl::Kind::Main || impl.kind == Impl::Kind::Global) return;
    std::lock_guard lk(impl.m);
    if (impl.suspendCount++ == 0) {
        // Blocks that cannot run do not hold the clock back.
        long n = 0;
        for (auto& item : impl.items)
            if (item.second) {
                item.second = false;
                ++n;
            }
        if (n > 0) detail::activityRemove(n);
    }
}

void DispatchQueue::resume() {
    auto& impl = *impl_;
    if (impl.kind == Impl::Kind::Main || impl.kind == Impl::Kind::Global) return;
    bool startDrain = false;
    {
        std::lock_guard lk(impl.m);
        if (impl.suspendCount == 0) return;
        if (--impl.suspendCount == 0) {
            if (impl.counted.load()) {
                for (auto& item : impl.items) item.second = true;
                if (!impl.items.empty()) detail::activityAdd(static_cast<long>(impl.items.size()));
            }
            if (!impl.scheduled && !impl.items.empty()) {
                impl.scheduled = true;
                startDrain = true;
            }
        }
    }
    if (startDrain) Impl::scheduleDrain(shared_from_this());
}

void DispatchQueue::setSpecific(const void* key, void* value) {
    std::lock_guard lk(impl_->m);
    if (value)
        impl_->specifics[key] = value;
    else
        impl_->specifics.erase(key);
}

void* DispatchQueue::specific(const void* key) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->specifics.find(key);
    return it == impl_->specifics.end() ? nullptr : it->second;
}

void* DispatchQueue::getSpecific(const void* key) {
    std::shared_ptr<DispatchQueue> q = current();
    for (; q; q = q->target()) {
        if (void* v = q->specific(key)) return v;
    }
    return nullptr;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (!tlQueueStack.empty()) return tlQueueStack.back()->shared_from_this();
    if (isMainThread()) return main();
    return nullptr;
}

bool DispatchQueue::isCurrent() const {
    if (impl_->kind == Impl::Kind::Main) return isMainThread();
    return std::find(tlQueueStack.begin(), tlQueueStack.end(), this) != tlQueueStack.end();
}

bool DispatchQueue::isMainThread() {
    return detail::isMainThread();
}

size_t DispatchQueue::pendingCount() const {
    return impl_->pending.load(std::memory_order_acquire);
}

// The main queue is serial: a run loop nested inside one of its blocks does not run the others.
std::atomic<bool> gDrainingMain{false};  // touched by the main thread only

bool DispatchQueue::Impl::mainHasItems() {
    if (gDrainingMain) return false;
    auto q = DispatchQueue::main();
    std::lock_guard lk(q->impl_->m);
    return !q->impl_->items.empty();
}

bool DispatchQueue::Impl::drainMainBatch() {
    auto q = DispatchQueue::main();
    auto& im = *q->impl_;
    if (gDrainingMain) return false;
    std::deque<std::pair<Block, bool>> batch;
    {
        std::lock_guard lk(im.m);
        batch.swap(im.items);
    }
    if (batch.empty()) return false;
    QueueScope scope(q.get());
    gDrainingMain = true;
    for (auto& item : batch) {
        item.first();
        item.first = nullptr;
        im.pending.fetch_sub(1, std::memory_order_acq_rel);
    }
    gDrainingMain = false;
    return true;
}

void performOnMainThread(DispatchQueue::Block block) {
    if (!block) return;
    if (DispatchQueue::isMainThread()) {
        block();
    } else {
        DispatchQueue::main()->async(std::move(block));
    }
}

void performOnDefaultGlobalQueue(DispatchQueue::Block block) {
    DispatchQueue::global(DispatchQueue::Priority::Default)->async(std::move(block));
}

void DispatchOnce::operator()(const std::function<void()>& block) {
    std::call_once(flag_, [&] {
        if (block) block();
        done_.store(true, std::memory_order_release);
    });
}

namespace runtime_detail {

void submitToPool(int priority, std::function<void()> task) {
    pool().submit(priority, std::move(task));
}
bool mainQueueHasItems() {
    return DispatchQueue::Impl::mainHasItems();
}
bool drainMainQueueBatch() {
    return DispatchQueue::Impl::drainMainBatch();
}

}  // namespace runtime_detail

}  // namespace platform
