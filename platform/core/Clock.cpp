/*
 * Serves time to the whole process, real or simulated, and runs callbacks at up-time deadlines.
 * Deadlines go into one shared table; callers that move virtual time set the new time and then
 * fire what has fallen due. Before each move they wait for quiet: no counted activity units, no
 * callback in flight and no overdue deadline, though a settle that runs out of real time lets
 * `advance` carry on regardless. Parkers tie sleeping threads into this, giving up their units
 * while asleep and getting one back from the waker, so time cannot slip past a thread that was
 * just woken.
 */
#include "platform/core/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <pthread.h>

#include "platform/core/detail/Activity.h"
#include "platform/core/detail/Futex.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Seconds on the steady clock since its own epoch. `steadyAt` turns such a value back into a time
// point, so an up-time deadline can be handed straight to a timed wait.
double realUptime() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}
double realWall() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
SteadyClock::time_point steadyAt(double uptime) {
    return SteadyClock::time_point(
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(uptime)));
}

// The virtual time lives in globals rather than in the VirtualClock object so that readers on other
// threads never touch an object that is being destroyed.
std::atomic<bool> gVirtual{false};
// Within one installation this only grows, through `setVirtualNow`; `install` alone may set it to
// an earlier value.
std::atomic<double> gVirtualNow{0};
std::atomic<double> gVirtualWallOffset{0};  // wall seconds = virtual up-time + offset
std::atomic<double> gVirtualOrigin{0};

double currentUptime() {
    return gVirtual.load(std::memory_order_acquire) ? gVirtualNow.load(std::memory_order_acquire)
                                                    : realUptime();
}

// Units of work now in progress across all threads. `settle` treats the process as busy while this
// is above zero.
std::atomic<long> gActivity{0};
std::atomic<std::thread::id> gMainThread{};

// The calling thread's own share of `gActivity`, kept so that a wait can hand back exactly what
// the thread holds and take it again afterwards.
struct HeldUnits {
    long count = 0;
    ~HeldUnits() {
        // A thread that ends while holding units (for instance after a wake-up token) gives them back.
        if (count > 0) detail::activityRemove(count);
    }
};
thread_local HeldUnits tlHeld;

// One process-wide table of deadlines. Under the real clock a scheduler thread fires them when they
// fall due; under the virtual clock it fires only those that are already due (registered for "now"
// or earlier), and `advance` fires the rest as it moves time.
struct Scheduler {
    // Guards the table, the id counter, the in-flight and waiter counts and the installed flag.
    // Callbacks run without it, so they may schedule and cancel.
    std::mutex m;
    std::condition_variable threadCv;
    std::condition_variable quietCv;
    // Keyed by due time and then id, so deadlines with the same due time fire in the order they
    // were registered.
    std::map<std::pair<double, uint64_t>, std::function<void()>> entries;
    // Gives `cancel` the due time it needs to rebuild an entry's key from the id alone. Both maps
    // must change together.
    std::unordered_map<uint64_t, double> dueById;
    uint64_t nextId = 1;
    // Callbacks already taken out of the table but not finished. Without this count the process
    // would look quiet while one is still running.
    int inFlight = 0;
    // Threads waiting on `quietCv`; it lets notifiers skip the broadcast when nobody listens.
    int quietWaiters = 0;
    bool threadStarted = false;
    bool installed = false;  // a VirtualClock is installed
    VirtualClock::Options options;
    std::mutex fireMutex;  // fires happen one at a time, in deadline order
    std::mutex pumpMutex;
    std::function<bool()> mainPump;
    std::atomic<bool> mainWork{false};

    bool hasDueLocked() const { return !entries.empty() && entries.begin()->first.first <= currentUptime(); }
    bool quietLocked() const {
        return gActivity.load(std::memory_order_acquire) == 0 && inFlight == 0 && !hasDueLocked();
    }

    void startThreadLocked() {
        if (threadStarted) return;
        threadStarted = true;
        std::thread([this] { run(); }).detach();
    }

    // Sleeps until the earliest deadline and looks at the table afresh after every wake-up,
    // because that deadline may have been cancelled, overtaken by an earlier one or moved to
    // another time scale.
    void run() {
        pthread_setname_np(pthread_self(), "platform.clock");
        std::unique_lock lk(m);
        for (;;) {
            if (entries.empty()) {
                threadCv.wait(lk);
                continue;
            }
            const double due = entries.begin()->first.first;
            if (due <= currentUptime()) {
                // `fireDue` takes `fireMutex` first and `m` second, so `m` has to be free before
                // the call.
                lk.unlock();
                fireDue();
                lk.lock();
                continue;
            }
            // Virtual time does not pass by itself, so a timed wait would mean nothing here. The
            // thread sleeps until a new deadline or a change of clock notifies it.
            if (gVirtual.load(std::memory_order_acquire)) {
                threadCv.wait(lk);
            } else {
                threadCv.wait_until(lk, steadyAt(due));
            }
        }
    }

    // Fires everything due, rereading the time and the table on each turn, so a deadline that a
    // callback registers for now fires in the same call. `fireMutex` stays held throughout and is
    // not recursive: a callback must not call this again, directly or through `settle`.
    void fireDue() {
        std::lock_guard fire(fireMutex);
        std::unique_lock lk(m);
        while (!entries.empty() && entries.begin()->first.first <= currentUptime()) {
            // From here on `cancel` no longer finds the id and returns false, even though the
            // callback has yet to start.
            auto node = entries.extract(entries.begin());
            dueById.erase(node.key().second);
            ++inFlight;
            lk.unlock();
            node.mapped()();
            node.mapped() = nullptr;  // destroy captures outside the lock
            lk.lock();
            --inFlight;
        }
        if (quietWaiters > 0) quietCv.notify_all();
    }

    // Moves every deadline to the same remaining delay on another time scale.
    void rehomeLocked(double oldNow, double newNow) {
        // With an old time of 100 and a new time of 5, a deadline at 103 moves to 8, and one
        // overdue at 98 moves to 5 and is due at once. Ids are kept, so handles returned by
        // `schedule` still cancel the right entry.
        std::map<std::pair<double, uint64_t>, std::function<void()>> moved;
        for (auto& [key, fn] : entries) {
            const double due = newNow + std::max(0.0, key.first - oldNow);
            moved.emplace(std::make_pair(due, key.second), std::move(fn));
            dueById[key.second] = due;
        }
        entries.swap(moved);
        threadCv.notify_all();
    }
};

Scheduler& scheduler() {
    // Never destroyed: detached threads and static destructors may still use it at exit.
    static Scheduler* s = new Scheduler;
    return *s;
}

// Ignores a target that is not later than the present, so moving to an overdue deadline never
// turns time back.
void setVirtualNow(double t) {
    if (t > gVirtualNow.load(std::memory_order_acquire)) gVirtualNow.store(t, std::memory_order_release);
}

}  // namespace

// ------------------------------------------------------------------------------------------ Clock

double Clock::uptime() {
    return currentUptime();
}

Date Clock::now() {
    if (gVirtual.load(std::memory_order_acquire))
        return Date{gVirtualNow.load(std::memory_order_acquire) +
                    gVirtualWallOffset.load(std::memory_order_acquire)};
    return Date{realWall()};
}

// Rounds down rather than toward zero, so times before 1970 fall into the right millisecond:
// -0.0005 s gives -1, where a bare cast would give 0.
int64_t Clock::wallMillis() {
    return static_cast<int64_t>(std::floor(now().secondsSince1970 * 1000.0));
}
int64_t Clock::wallMicros() {
    return static_cast<int64_t>(std::floor(now().secondsSince1970 * 1e6));
}
double Clock::absoluteTime() {
    return now().secondsSinceReferenceDate();
}
double Clock::mediaTime() {
    return uptime();
}
Date Clock::dateAfter(double seconds) {
    return Date{now().secondsSince1970 + seconds};
}

// Carries over the time remaining. With an up-time of 50 and a wall time of 1000, a date of 1010
// becomes 60. A past date gives a past up-time, which is due at once; the distant future gives
// infinity, which `schedule` does not register.
double Clock::uptimeForDate(Date date) {
    if (date.secondsSince1970 >= kDistantFuture.secondsSince1970) return kInf;
    return uptime() + (date.secondsSince1970 - now().secondsSince1970);
}

bool Clock::isVirtual() {
    return gVirtual.load(std::memory_order_acquire);
}

Clock::DeadlineId Clock::schedule(double dueUptime, std::function<void()> fire) {
    // A NaN must stay out of the table because it has no place in the map's ordering. Infinity
    // means no deadline, so there is nothing to register.
    if (std::isnan(dueUptime) || dueUptime == kInf || !fire) return kNoDeadline;
    auto& s = scheduler();
    std::lock_guard lk(s.m);
    const uint64_t id = s.nextId++;
    const bool earliest = s.entries.empty() || dueUptime < s.entries.begin()->first.first;
    s.entries.emplace(std::make_pair(dueUptime, id), std::move(fire));
    s.dueById.emplace(id, dueUptime);
    s.startThreadLocked();
    // The thread needs waking only if its present sleep would last too long. A later deadline is
    // picked up when it next looks at the table.
    if (earliest || dueUptime <= currentUptime()) s.threadCv.notify_all();
    return id;
}

// Returns true only if the callback was still in the table and will therefore not run. False also
// covers a callback that was already taken for firing and may be running at this moment.
bool Clock::cancel(DeadlineId id) {
    if (id == kNoDeadline) return false;
    auto& s = scheduler();
    std::function<void()> doomed;  // destroyed after the lock is released
    std::lock_guard lk(s.m);
    auto it = s.dueById.find(id);
    if (it == s.dueById.end()) return false;
    auto entry = s.entries.find(std::make_pair(it->second, id));
    if (entry != s.entries.end()) {
        doomed = std::move(entry->second);
        s.entries.erase(entry);
    }
    s.dueById.erase(it);
    return true;
}

size_t Clock::pendingDeadlines() {
    auto& s = scheduler();
    std::lock_guard lk(s.m);
    return s.entries.size();
}

double Clock::onWholeNanosecond(double uptime) { return std::round(uptime * 1e9) / 1e9; }

double Clock::uptimeAfter(double seconds) { return onWholeNanosecond(uptime() + seconds); }

// Gives up the thread's units for the length of the scope, so a thread blocked in a wait the clock
// knows nothing of does not hold up `settle`.
ForeignWaitScope::ForeignWaitScope() : held_(tlHeld.count) {
    if (held_ > 0) {
        tlHeld.count = 0;
        detail::activityRemove(held_);
    }
}

ForeignWaitScope::~ForeignWaitScope() {
    if (held_ > 0) {
        detail::activityAdd(held_);
        // Added rather than assigned, so units the thread picked up inside the scope are kept.
        tlHeld.count += held_;
    }
}

// ------------------------------------------------------------------------------------ VirtualClock

struct VirtualClock::State {
    Options options;
    bool installed = false;
    // A settle ran out of time: something is blocked outside the platform's waits. Later settles
    // wait only briefly (and say nothing) until the process has been quiet once again.
    std::atomic<bool> stuck{false};
};

VirtualClock::VirtualClock(Options options) : state_(std::make_shared<State>()) {
    state_->options = options;
}

VirtualClock::~VirtualClock() {
    if (state_->installed) uninstall();
}

// A weak reference, so the registration does not keep the clock alive and dropping its last owner
// uninstalls it.
static std::weak_ptr<VirtualClock>& installedClock() {
    static std::weak_ptr<VirtualClock> w;
    return w;
}

std::shared_ptr<VirtualClock> VirtualClock::install() {
    return install(Options{});
}

std::shared_ptr<VirtualClock> VirtualClock::install(Options options) {
    std::shared_ptr<VirtualClock> clock(new VirtualClock(options));
    auto& s = scheduler();
    std::lock_guard lk(s.m);
    // Time is one set of globals, so a second clock cannot coexist with the first.
    if (s.installed) {
        std::fprintf(stderr, "VirtualClock::install: a virtual clock is already installed\n");
        std::abort();
    }
    const double oldNow = realUptime();
    gVirtualNow.store(options.uptime, std::memory_order_release);
    gVirtualOrigin.store(options.uptime, std::memory_order_release);
    // With a wall time of 1000 and an up-time of 100 the offset is 900; five virtual seconds later
    // the wall time reads 105 + 900 = 1005.
    gVirtualWallOffset.store(options.wallSeconds - options.uptime, std::memory_order_release);
    // Stored after the values it switches on, so a thread that sees virtual mode also sees the
    // starting time and the offset.
    gVirtual.store(true, std::memory_order_release);
    s.installed = true;
    s.options = options;
    clock->state_->installed = true;
    installedClock() = clock;
    s.rehomeLocked(oldNow, options.uptime);
    return clock;
}

void VirtualClock::uninstall() {
    auto& s = scheduler();
    {
        std::lock_guard lk(s.m);
        // Makes a second call harmless, and the destructor relies on the same flag.
        if (!state_->installed) return;
        state_->installed = false;
        s.installed = false;
        // Read before the switch: pending deadlines keep the delay that was left on the virtual
        // scale and continue on the real one.
        const double oldNow = gVirtualNow.load(std::memory_order_acquire);
        gVirtual.store(false, std::memory_order_release);
        s.rehomeLocked(oldNow, realUptime());
        s.quietCv.notify_all();
    }
    installedClock().reset();
}

bool VirtualClock::isInstalled() const {
    std::lock_guard lk(scheduler().m);
    return state_->installed;
}

// The pointer does not share ownership, so it is valid only while somebody else holds the clock.
VirtualClock* Clock::virtualClock() {
    auto& s = scheduler();
    std::lock_guard lk(s.m);
    if (!s.installed) return nullptr;
    auto clock = installedClock().lock();
    return clock.get();
}

double VirtualClock::uptime() const {
    return gVirtualNow.load(std::memory_order_acquire);
}

double VirtualClock::elapsed() const {
    return uptime() - state_->options.uptime;
}

// Runs due callbacks and, on the main thread, queued main work until nothing is left to do at the
// present virtual time. Returns false if the real-time limit passes first.
bool VirtualClock::settle() {
    auto& s = scheduler();
    const double limit = state_->stuck.load() ? 0.05 : state_->options.settleLimitSeconds;
    const auto realDeadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                       std::chrono::duration<double>(limit));
    const bool onMain = detail::isMainThread();
    auto giveUp = [&] {
        if (!state_->stuck.exchange(true)) {
            std::fprintf(stderr,
                         "VirtualClock: work still busy after %.1f s of real time (%ld units); moving on. "
                         "A queued block or a thread is blocked outside the platform's waits (wrap socket "
                         "reads, poll() and the like in platform::ForeignWaitScope), or main-thread work "
                         "keeps queueing more of itself.\n",
                         limit, gActivity.load());
        }
        return false;
    };
    for (;;) {
        s.fireDue();
        if (onMain) {
            // Cleared before pumping: work announced while the pump runs sets the flag again and
            // causes another round instead of being lost.
            s.mainWork.store(false, std::memory_order_release);
            std::function<bool()> pump;
            {
                std::lock_guard lk(s.pumpMutex);
                // Copied so that the pump runs without `pumpMutex` held.
                pump = s.mainPump;
            }
            bool ran = false;
            while (pump && pump()) {
                ran = true;
                // Main work may have registered deadlines for now, so they fire between turns of
                // the pump. The limit is checked here too, since work that keeps queueing more
                // would never reach the wait below.
                s.fireDue();
                if (SteadyClock::now() >= realDeadline) return giveUp();
            }
            if (ran) continue;
        }
        std::unique_lock lk(s.m);
        auto ready = [&] {
            return s.quietLocked() || s.hasDueLocked() ||
                   (onMain && s.mainWork.load(std::memory_order_acquire));
        };
        // Only the main thread can drain main work, so a caller on another thread counts as
        // settled even when some is waiting.
        if (s.quietLocked() && !(onMain && s.mainWork.load(std::memory_order_acquire))) {
            state_->stuck = false;
            return true;
        }
        ++s.quietWaiters;
        const bool ok = s.quietCv.wait_until(lk, realDeadline, ready);
        --s.quietWaiters;
        if (!ok) return giveUp();
    }
}

void VirtualClock::advance(double seconds) {
    // Written as a negation so that NaN, like a negative amount, becomes 0.
    if (!(seconds >= 0)) seconds = 0;
    auto& s = scheduler();
    // Targets sit on whole nanoseconds, so that steps such as 4.999 + 0.001 land exactly on 5.0.
    const double target = Clock::onWholeNanosecond(uptime() + seconds);
    settle();
    // Stops at each deadline in turn. Advancing 10 from 0 with deadlines at 3 and 7 visits 3, 7
    // and 10, and if the callback at 3 registers one for 5, that is visited as well. Each callback
    // thus sees its own due time as the present, and the work it starts gets a chance to finish
    // before time moves on.
    for (;;) {
        double next;
        {
            std::lock_guard lk(s.m);
            // A callback may have uninstalled the clock, in which case there is no virtual time
            // left to move.
            if (!state_->installed) return;
            if (s.entries.empty() || s.entries.begin()->first.first > target) break;
            next = s.entries.begin()->first.first;
        }
        setVirtualNow(next);
        settle();
    }
    setVirtualNow(target);
    settle();
}

bool VirtualClock::advanceToNextDeadline(double maxSeconds) {
    auto& s = scheduler();
    settle();
    double next;
    {
        std::lock_guard lk(s.m);
        if (s.entries.empty()) return false;
        next = s.entries.begin()->first.first;
    }
    // Too far away: time stays where it is, although the settle above has already run whatever was
    // due.
    if (next > uptime() + maxSeconds) return false;
    setVirtualNow(next);
    settle();
    return true;
}

// ------------------------------------------------------------------------------------------ detail

namespace detail {

void activityAdd(long units) {
    gActivity.fetch_add(units, std::memory_order_acq_rel);
}

void activityRemove(long units) {
    // `fetch_sub` returns the count before the subtraction, so equality means it has just reached
    // zero. That path locks the scheduler's mutex, so callers must not hold it.
    if (gActivity.fetch_sub(units, std::memory_order_acq_rel) == units &&
        gVirtual.load(std::memory_order_acquire))
        notifyQuietWaiters();
}

long activityCount() {
    return gActivity.load(std::memory_order_acquire);
}

// Records a unit on this thread without raising `gActivity`; the unit must already have been
// counted with `activityAdd`, since releasing it lowers both.
void threadHoldUnit() {
    ++tlHeld.count;
}

void threadReleaseUnit() {
    if (tlHeld.count > 0) {
        --tlHeld.count;
        activityRemove(1);
    }
}

void threadReleaseAll() {
    if (tlHeld.count > 0) {
        const long n = tlHeld.count;
        tlHeld.count = 0;
        activityRemove(n);
    }
}

bool isMainThread() {
    return gMainThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// Passing false clears the registration only when the caller is the main thread, so another thread
// cannot unseat it.
void setMainThread(bool adopt) {
    if (adopt) {
        gMainThread.store(std::this_thread::get_id(), std::memory_order_release);
    } else if (isMainThread()) {
        gMainThread.store(std::thread::id(), std::memory_order_release);
    }
}

bool hasMainThread() {
    return gMainThread.load(std::memory_order_acquire) != std::thread::id();
}

void notifyQuietWaiters() {
    auto& s = scheduler();
    // The activity count changes outside this lock. Taking it here keeps a notification from
    // falling between a waiter's check and its sleep.
    std::lock_guard lk(s.m);
    if (s.quietWaiters > 0) s.quietCv.notify_all();
}

void notifyMainWork() {
    auto& s = scheduler();
    s.mainWork.store(true, std::memory_order_release);
    if (gVirtual.load(std::memory_order_acquire)) notifyQuietWaiters();
}

void setMainPump(std::function<bool()> pump) {
    auto& s = scheduler();
    std::lock_guard lk(s.pumpMutex);
    s.mainPump = std::move(pump);
}

// Performs one step of a main-thread wait under virtual time: wait briefly for quiet, then jump to
// the next deadline or the caller's own, whichever is earlier, and fire. True means check and call
// again; false means no virtual clock is installed. With the time at 2, a deadline of 10 and
// another entry at 4, this step moves only to 4.
bool virtualMainWaitStep(double deadline, const std::function<bool()>& stop) {
    auto& s = scheduler();
    {
        std::unique_lock lk(s.m);
        if (!s.installed) return false;
        ++s.quietWaiters;
        // Capped at 20 ms of real time so that the caller regularly gets to look at its own state.
        s.quietCv.wait_for(lk, std::chrono::milliseconds(20), [&] { return stop() || s.quietLocked(); });
        --s.quietWaiters;
        if (stop() || !s.quietLocked()) return true;
        const double next = s.entries.empty() ? kInf : s.entries.begin()->first.first;
        const double to = std::min(next, deadline);
        if (to != kInf) setVirtualNow(to);
    }
    s.fireDue();
    return true;
}

// ------------------------------------------------------------------------------------------ Parker

Parker::Result Parker::park(double deadline, std::optional<SteadyClock::time_point> realLimit) {
    std::unique_lock lk(m_);
    // A wake-up that came before the park is not lost: the call returns without sleeping.
    if (woken_) return Result::Woken;
    onMainThread_ = isMainThread();
    const bool finite = std::isfinite(deadline);
    Clock::DeadlineId id = Clock::kNoDeadline;
    if (finite && Clock::uptime() >= deadline) {
        timedOut_ = true;
    } else if (finite) {
        // Registered before this thread stops counting as busy: the clock must not move past the
        // deadline in between.
        lk.unlock();
        // The callback shares ownership, so the parker outlives a firing that races with its
        // return; it must therefore be owned by a `shared_ptr`. A wake-up that lands while the
        // lock is open is caught by the `done()` check below.
        id = Clock::schedule(deadline, [self = shared_from_this()] { self->expire(); });
        lk.lock();
    }
    long held = 0;
    if (!onMainThread_) {
        held = tlHeld.count;
        if (held > 0) {
            tlHeld.count = 0;
            activityRemove(held);
        }
        // From now on a waker must supply a token, because this thread no longer counts as busy.
        released_ = true;
    }
    auto done = [&] { return woken_ || timedOut_; };
    bool realLimitHit = false;
    if (!done()) {
        if (finite && onMainThread_ && !realLimit && Clock::isVirtual()) {
            while (!done()) {
                lk.unlock();
                // The stop test reads the atomic `done_` instead of taking `m_`: it runs under the
                // scheduler's mutex, which this function itself can take while holding `m_` when
                // it gives up its units.
                const bool virtualStill = virtualMainWaitStep(deadline, [this] { return done_.load(); });
                lk.lock();
                if (!virtualStill) {
                    // The clock went back to real time; the deadline moved with it.
                    waitDoneLocked(lk);
                }
            }
        } else if (realLimit) {
            realLimitHit = !waitDoneLocked(lk, realLimit);
            if (realLimitHit) timedOut_ = true;  // later wakers pass this waiter by
        } else {
            waitDoneLocked(lk);
        }
    }
    done_.store(true);
    const Result result = woken_ ? Result::Woken : (realLimitHit ? Result::RealLimit : Result::TimedOut);
    const bool token = tokenGiven_;
    lk.unlock();
    // After a timeout the entry has already left the table or was never made. In the other cases
    // it would linger until its due time.
    if (id != Clock::kNoDeadline && result != Result::TimedOut) Clock::cancel(id);
    if (!onMainThread_) {
        // Restores the units held before, counting the waker's token as one of them. Held 2 with a
        // token adds 1; held 2 without one adds 2; held 0 with a token adds none, and the thread
        // leaves owning that one unit.
        const long want = std::max(held, token ? 1L : 0L);
        const long add = want - (token ? 1 : 0);
        if (add > 0) activityAdd(add);
        tlHeld.count += want;
    }
    return result;
}

// Counts the sleeper as busy before it actually runs, so the clock cannot find the process quiet
// between the wake-up and the thread's first step.
void Parker::giveTokenLocked() {
    if (released_ && !tokenGiven_) {
        activityAdd(1);
        tokenGiven_ = true;
    }
}

bool Parker::unpark() {
    bool main;
    {
        std::lock_guard lk(m_);
        // Whichever of wake-up and timeout gets the lock first decides the outcome. The caller
        // learns from false that this waiter was already finished and its wake-up had no effect.
        if (woken_ || timedOut_) return false;
        woken_ = true;
        done_.store(true);
        giveTokenLocked();
        main = onMainThread_;
    }
    // Woken once the lock is free, so the woken thread takes it at once rather than waking into a
    // held lock and sleeping on it again. Wakers hold the parker, so it outlives this call.
    wakeWaiter();
    // Under virtual time the main thread may be sleeping on `quietCv` rather than on the futex
    // word, so it needs this notification as well.
    if (main) notifyQuietWaiters();
    return true;
}

void Parker::expire() {
    bool main;
    {
        std::lock_guard lk(m_);
        if (woken_ || timedOut_) return;
        timedOut_ = true;
        done_.store(true);
        giveTokenLocked();
        main = onMainThread_;
    }
    wakeWaiter();
    if (main) notifyQuietWaiters();
}

// Returns false only when the real limit passes with neither flag set. The lock is held on entry
// and on return but open during the sleep.
bool Parker::waitDoneLocked(std::unique_lock<std::mutex>& lk, std::optional<SteadyClock::time_point> realLimit) {
    while (!woken_ && !timedOut_) {
        // Not done under the lock, so no waker has marked the word yet: announce the sleep. A waker
        // that comes in between changes the word, and the futex wait then returns at once.
        uint32_t expected = kIdle;
        if (!word_.compare_exchange_strong(expected, kSleeping) && expected == kDone) {
            continue;  // marked done; the flags say so under the lock
        }
        lk.unlock();
        timespec limit{};
        if (realLimit) {
            // The limit is an absolute steady-clock time split into whole seconds and the rest:
            // 12.5 s becomes 12 and 500000000 ns.
            const auto since = realLimit->time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
            limit.tv_sec = static_cast<time_t>(seconds.count());
            limit.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        }
        const bool limitHit = !futexWait(word_, kSleeping, realLimit ? &limit : nullptr);
        lk.lock();
        // Checked before the limit, so a wake-up that arrives together with it still counts.
        if (woken_ || timedOut_) return true;
        if (limitHit || (realLimit && SteadyClock::now() >= *realLimit)) return false;
        // A spurious return (a signal, or a stale word): sleep again.
        word_.store(kIdle);
    }
    return true;
}

void Parker::wakeWaiter() {
    // The exchange marks the word whether or not anyone sleeps, and the wake call is made only if
    // the waiter had announced its sleep.
    if (word_.exchange(kDone) == kSleeping) futexWake(word_);
}

bool Parker::isWoken() const {
    std::lock_guard lk(m_);
    return woken_;
}

}  // namespace detail

}  // namespace platform
