// Internal plumbing between the Clock and the runtime (dispatch queues, run loops, waits).
// Not for use outside platform/.
//
// Activity accounting: the virtual clock moves time only when the process is quiet, that is when
// no work handed to a worker thread is queued or running. Every work item given to a thread other
// than the main thread adds one unit when handed over and removes it when it has run. A thread
// that blocks in a platform wait (Parker) gives up the units it holds while it waits; whoever wakes
// it gives it one unit back (the "token"), so there is no instant at which the work looks finished
// while it is only changing hands. The main thread never counts: it is the one that settles.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::detail {

// Adds / removes units of pending work (any thread).
void activityAdd(long units = 1);
void activityRemove(long units = 1);
long activityCount();

// Units held by the calling thread (work it is running right now).
void threadHoldUnit();     // the thread starts running one counted item
void threadReleaseUnit();  // the item has finished (removes its unit)
// Gives up every unit the calling thread holds (a thread about to idle or to exit).
void threadReleaseAll();

// The main role, kept here so that waits know whether they block the main thread.
bool isMainThread();
void setMainThread(bool adopt);  // the calling thread adopts (true) or releases (false) the role
bool hasMainThread();

// Work is waiting for the main thread (main queue, main run loop). Wakes a settling clock.
void notifyMainWork();
// Installed by the runtime: runs main-thread work that is ready now, without sleeping; returns
// whether anything ran. Called by the virtual clock on the main thread while it settles.
void setMainPump(std::function<bool()> pump);

// A one-shot blocking point for one wait of one thread. The waiter parks; a waker unparks it; a
// Clock deadline (virtual or real) may time it out. Make a fresh one per wait.
class Parker : public std::enable_shared_from_this<Parker> {
public:
    enum class Result { Woken, TimedOut, RealLimit };
    static std::shared_ptr<Parker> create() { return std::make_shared<Parker>(); }

    // Blocks until unpark(), the Clock reaching `deadline` (up-time; +inf for none) or the real
    // time `realLimit`. Under the virtual clock, the main thread waiting for a finite deadline
    // moves the clock itself, whenever the rest of the process is quiet, until it is woken or its
    // deadline comes.
    Result park(double deadline,
                std::optional<std::chrono::steady_clock::time_point> realLimit = std::nullopt);
    // Wakes the waiter (or makes its park return at once). Returns false when it was already woken
    // or timed out.
    bool unpark();
    bool isWoken() const;

    // For the Clock: the deadline was reached.
    void expire();

private:
    void giveTokenLocked();
    // Sleeps (lock released) until woken or timed out, or until `realLimit`; false when the limit
    // came first.
    bool waitDoneLocked(std::unique_lock<std::mutex>& lk,
                        std::optional<std::chrono::steady_clock::time_point> realLimit = std::nullopt);
    // Wakes the waiter sleeping in waitDoneLocked, if it sleeps; called without the lock.
    void wakeWaiter();
    mutable std::mutex m_;
    // The word the waiter sleeps on (detail/Futex.h): kIdle, kSleeping (the waiter is in the kernel,
    // a waker must call it out) or kDone.
    static constexpr uint32_t kIdle = 0, kSleeping = 1, kDone = 2;
    std::atomic<uint32_t> word_{kIdle};
    bool woken_ = false;
    bool timedOut_ = false;
    bool released_ = false;  // the waiter gave up its units and wants a token back
    bool tokenGiven_ = false;
    bool onMainThread_ = false;
    std::atomic<bool> done_{false};  // woken or timed out; read without the lock by the clock
};

// The virtual clock's side of the main-thread park: waits (real time, at most `realSlice`) until
// the process is quiet or `stop()` is true; then, if quiet, moves the clock to the earlier of the
// next deadline and `deadline` and fires what is due. Returns false when the clock is no longer
// virtual.
bool virtualMainWaitStep(double deadline, const std::function<bool()>& stop);
void notifyQuietWaiters();

}  // namespace platform::detail
