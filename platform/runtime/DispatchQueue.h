// DispatchQueue: queues of blocks run on threads the runtime owns.
//
// Kinds:
//   - the main queue (`main()`): serial; served by the main run loop on the main thread;
//   - global queues (`global(priority)`): concurrent; run blocks on a shared pool of worker
//     threads, higher priorities first;
//   - created queues (`create(label)`): serial by default (or concurrent), running on the global
//     pool of their target's priority, or through another queue set as their target.
//
// Guarantees:
//   - FIFO: a serial queue runs its blocks one at a time, in the order `async`/`sync`/`after`
//     handed them over (for `after`: in the order their delays ran out); a block starts only after
//     the previous one has returned. A concurrent queue starts blocks in FIFO order but may run
//     several at once.
//   - Visibility: everything a thread wrote before `async` is visible to the block when it runs;
//     everything a block of a serial queue wrote is visible to the next block of that queue; the
//     effects of a `sync` block are visible to its caller when `sync` returns.
//   - Target queues: a serial queue whose target is another serial queue never runs at the same
//     time as that queue's own blocks (they share one serial context).
//   - `sync` runs the block before returning. When the calling thread is already running on that
//     queue (or on the main thread, for the main queue), the block runs inline instead of
//     deadlocking.
//   - `after` and dispatch timers measure time on platform::Clock (virtual in tests).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;
    enum class Priority { High, Default, Low, Background };
    enum class Attributes { Serial, Concurrent };

    // The queue of the main thread.
    static std::shared_ptr<DispatchQueue> main();
    // The shared concurrent queue of a priority.
    static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
    // A new queue. `target` null means the default-priority global queue.
    static std::shared_ptr<DispatchQueue> create(std::string label,
                                                 Attributes attributes = Attributes::Serial,
                                                 std::shared_ptr<DispatchQueue> target = nullptr);

    virtual ~DispatchQueue();

    const std::string& label() const;
    bool isSerial() const;
    bool isMain() const;

    // Hands `block` over and returns at once.
    void async(Block block);
    // Runs `block` on the queue and waits for it (see the class comment for the inline cases).
    void sync(const Block& block);
    // Hands `block` over after `seconds` (on the Clock); negative or zero delays mean now.
    void after(double seconds, Block block);

    // Changes the target of a created queue (main and global queues have none). Blocks already
    // handed over run where they were going to run.
    void setTarget(std::shared_ptr<DispatchQueue> target);
    std::shared_ptr<DispatchQueue> target() const;

    // Suspension counts: blocks handed over while suspended wait until the count is back to 0.
    // A running block is not interrupted. Not available on the main and global queues.
    void suspend();
    void resume();

    // Queue-specific values: a context pointer per key (no ownership is taken).
    void setSpecific(const void* key, void* value);
    void* specific(const void* key) const;
    // The value for `key` on the queue the caller is running on, looked up through its targets;
    // nullptr when the caller runs on no queue or none of them has the key.
    static void* getSpecific(const void* key);

    // The innermost queue whose block the calling thread is running (nullptr when none).
    static std::shared_ptr<DispatchQueue> current();
    // Whether the calling thread is running a block of this queue (directly or through a queue
    // that targets it). For the main queue: whether the caller is the main thread.
    bool isCurrent() const;
    // Whether the calling thread holds the main role (see Thread.h).
    static bool isMainThread();

    // Blocks handed over and not yet finished (queued or running). Diagnostics and tests.
    size_t pendingCount() const;

    struct Impl;

protected:
    explicit DispatchQueue(std::shared_ptr<Impl> impl);

private:
    friend struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Runs `block` on the main thread: at once when the caller is the main thread (its effects are
// visible when this returns), otherwise asynchronously on the main queue.
void performOnMainThread(DispatchQueue::Block block);
// Queues `block` on the default-priority global queue.
void performOnDefaultGlobalQueue(DispatchQueue::Block block);

// Runs `work` on the default-priority global queue and hands what it returns to `done` on the main
// queue: long work on outside data (decoding a picture, say) without holding the main thread.
// Both are copied into the blocks; `work` must touch only what it captured.
template <class Work, class Done>
void performInBackground(Work work, Done done) {
    DispatchQueue::global()->async([work = std::move(work), done = std::move(done)]() mutable {
        DispatchQueue::main()->async(
            [done = std::move(done), result = work()]() mutable { done(std::move(result)); });
    });
}

// dispatch_once: runs the block exactly once per flag, also under concurrent first calls; other
// callers wait until it has finished.
class DispatchOnce {
public:
    void operator()(const std::function<void()>& block);
    bool done() const { return done_.load(std::memory_order_acquire); }

private:
    std::once_flag flag_;
    std::atomic<bool> done_{false};
};

}  // namespace platform
