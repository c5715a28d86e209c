/*
 * Runs a thread's event loop, serving posted blocks, signalled sources, the main dispatch queue
 * and timers, each tied to named modes. The public run methods share runSpecific, whose iterations
 * collect ready work under the loop's mutex and run it with the mutex released. Other threads add
 * work under that mutex and then wake the loop, through the Parker it sleeps on or, while it is
 * awake, through `wakePending`. The Clock only marks timers as due; the loop fires them itself.
 * Where two locks are held, the loop's is taken before a source's or timer's.
 */
#include "platform/runtime/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/detail/Activity.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/detail/Internal.h"

namespace platform {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The platform's smallest timer interval; a repeating timer of 0 would otherwise spin.
constexpr double kMinimumInterval = 0.0001;
}  // namespace


const char* toString(RunLoopActivity activity) {
    switch (activity) {
        case RunLoopActivity::Entry:
            return "entry";
        case RunLoopActivity::BeforeTimers:
            return "before timers";
        case RunLoopActivity::BeforeSources:
            return "before sources";
        case RunLoopActivity::BeforeWaiting:
            return "before waiting";
        case RunLoopActivity::AfterWaiting:
            return "after waiting";
        case RunLoopActivity::Exit:
            return "exit";
        // A combination of several activities matches no single case and ends here.
        default:
            return "activities";
    }
}

// ------------------------------------------------------------------------------ observers, sources

struct RunLoopObserverState {
    // Atomic, so a callback or another thread can end the observer without a lock while
    // notifyObservers walks its list.
    std::atomic<bool> valid{true};
};

RunLoopObserver::RunLoopObserver(RunLoopActivity activities, bool repeats, int64_t order, Callback callback)
    : activities_(activities),
      repeats_(repeats),
      order_(order),
      callback_(std::move(callback)),
      state_(std::make_shared<RunLoopObserverState>()) {}

std::shared_ptr<RunLoopObserver> RunLoopObserver::create(RunLoopActivity activities, bool repeats,
                                                         int64_t order, Callback callback) {
    return std::make_shared<RunLoopObserver>(activities, repeats, order, std::move(callback));
}

void RunLoopObserver::invalidate() {
    state_->valid = false;
}
bool RunLoopObserver::isValid() const {
    return state_->valid.load();
}

// The signal is a flag and not a count: several signals before the loop looks make one call of the
// source. Loops are held weakly, so a source does not keep them alive.
struct RunLoopSourceState {
    std::mutex m;
    bool valid = true;
    bool signalled = false;
    std::vector<std::weak_ptr<RunLoop>> loops;
};

RunLoopSource::RunLoopSource(std::function<void()> perform, int64_t order)
    : perform_(std::move(perform)), order_(order), state_(std::make_shared<RunLoopSourceState>()) {}

std::shared_ptr<RunLoopSource> RunLoopSource::create(std::function<void()> perform, int64_t order) {
    return std::make_shared<RunLoopSource>(std::move(perform), order);
}

void RunLoopSource::signal() {
    std::vector<std::weak_ptr<RunLoop>> loops;
    {
        std::lock_guard lk(state_->m);
        if (!state_->valid) return;
        state_->signalled = true;
        loops = state_->loops;
    }
    // Done after the source's mutex is released. wakeUp takes the loop's mutex, and the loop takes
    // a source's mutex while holding its own, so nesting them the other way here could deadlock.
    for (auto& w : loops)
        if (auto loop = w.lock()) loop->wakeUp();
}

// The source stays in the loops' lists, but an invalid one is neither run nor enough to keep a
// mode going. A signal that was still pending is dropped.
void RunLoopSource::invalidate() {
    std::lock_guard lk(state_->m);
    state_->valid = false;
    state_->signalled = false;
}

bool RunLoopSource::isValid() const {
    std::lock_guard lk(state_->m);
    return state_->valid;
}

// ------------------------------------------------------------------------------------------ Timer

struct Timer::Impl {
    // Not held while the block runs, so the block may call the timer's own methods.
    std::mutex m;
    double interval = 0;
    bool repeats = false;
    Block block;
    // On the Clock's uptime scale, not a calendar date; fireDate() and setFireDate() convert.
    double fireUptime = 0;
    double tolerance = 0;
    Value userInfo;
    bool valid = true;
    std::weak_ptr<RunLoop> loop;
    Clock::DeadlineId deadline = Clock::kNoDeadline;
};

// -------------------------------------------------------------------------------------- RunLoop

namespace {

// These lists own their items, so a timer added to a loop lives on without other owners until it
// is invalidated.
struct ModeItems {
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    std::vector<std::shared_ptr<RunLoopObserver>> observers;
};

struct Posted {
    std::function<void()> block;
    std::vector<RunLoop::Mode> modes;
    // Whether perform() added an activity unit for this block. That unit must be given back once,
    // after the block has run or in the loop's destructor.
    bool counted = false;
};

struct DelayedPerform {
    const void* target;
    std::string selector;
    // Weak, so this bookkeeping does not keep a finished timer alive. The next performAfterDelay
    // sweeps out expired entries.
    std::weak_ptr<Timer> timer;
};

}  // namespace

struct RunLoop::Impl {
    RunLoop* owner = nullptr;
    bool isMain = false;

    mutable std::mutex m;
    std::map<Mode, ModeItems, std::less<>> modes;  // kCommonModes holds what was added to the common modes
    std::set<Mode, std::less<>> commonModes{kDefaultMode};
    std::deque<Posted> posted;
    std::vector<DelayedPerform> delayed;
    // Set only while the loop is parked or about to park.
    std::shared_ptr<detail::Parker> sleeper;
    // Remembers a wake-up that found no sleeper, so the next sleep() returns at once instead of
    // missing it.
    bool wakePending = false;
    bool stopRequested = false;
    bool timersDue = false;
    // At most one activity unit is held for due timers, however many deadlines pass before
    // doTimers takes it over.
    bool timersDueCounted = false;
    // Innermost run last; runs nest when a callback runs the loop again.
    std::vector<Mode> modeStack;

    bool isCommonLocked(const Mode& mode) const { return commonModes.count(mode) > 0; }
    // An item added for kCommonModes applies in each mode of the common set. That set starts with
    // the default mode, so such an item runs there, but not in another mode until addCommonMode
    // has named it.
    bool appliesLocked(const Mode& itemMode, const Mode& mode) const {
        return itemMode == mode || (itemMode == kCommonModes && isCommonLocked(mode));
    }

    // Visits the mode's own items and then those of the common modes if the mode is one of them.
    // An item added to both is seen twice: doTimers filters duplicates, and doSources clears the
    // signal on the first visit.
    template <class F>
    void forModeLocked(const Mode& mode, F&& f) const {
        if (auto it = modes.find(mode); it != modes.end()) f(it->second);
        if (mode != kCommonModes && isCommonLocked(mode))
            if (auto it = modes.find(kCommonModes); it != modes.end()) f(it->second);
    }

    bool postedRunnableLocked(const Mode& mode) const {
        for (const auto& p : posted)
            for (const auto& pm : p.modes)
                if (appliesLocked(pm, mode)) return true;
        return false;
    }

    bool mainQueueEligibleLocked(const Mode& mode) const { return isMain && isCommonLocked(mode); }

    // Only valid timers and sources keep a mode going; observers and posted blocks do not.
    bool modeIsEmpty(const Mode& mode) const {
        std::lock_guard lk(m);
        // The main queue keeps the main loop's common modes alive.
        if (mainQueueEligibleLocked(mode)) return false;
        bool empty = true;
        forModeLocked(mode, [&](const ModeItems& items) {
            for (const auto& t : items.timers)
                if (t->isValid()) empty = false;
            for (const auto& s : items.sources)
                if (s->isValid()) empty = false;
        });
        return empty;
    }

    bool signalledSourceLocked(const Mode& mode) const {
        bool any = false;
        forModeLocked(mode, [&](const ModeItems& items) {
            for (const auto& s : items.sources) {
                std::lock_guard sl(s->state_->m);
                if (s->state_->valid && s->state_->signalled) any = true;
            }
        });
        return any;
    }

    bool dueTimerLocked(const Mode& mode, double now) const {
        bool any = false;
        forModeLocked(mode, [&](const ModeItems& items) {
            for (const auto& t : items.timers)
                if (t->isValid() && t->fireUptime() <= now) any = true;
        });
        return any;
    }

    // Whether one iteration of `mode` would do something now.
    bool hasReadyWork(const Mode& mode) const {
        std::lock_guard lk(m);
        if (postedRunnableLocked(mode) || signalledSourceLocked(mode) ||
            dueTimerLocked(mode, Clock::uptime()))
            return true;
        return mainQueueEligibleLocked(mode) && runtime_detail::mainQueueHasItems();
    }

    void wake() {
        std::shared_ptr<detail::Parker> s;
        {
            std::lock_guard lk(m);
            // The copy keeps the Parker alive after the lock is released, even if the loop wakes
            // for another reason and resets its sleeper.
            s = sleeper;
            if (!s) wakePending = true;
        }
        if (s) s->unpark();
        if (isMain) detail::notifyMainWork();
    }

    // Called by the Clock when a timer's deadline passes. It only marks the loop and wakes it; the
    // timer's block runs later in doTimers, on the thread that runs the loop.
    void timerDeadlineReached() {
        std::shared_ptr<detail::Parker> s;
        {
            std::lock_guard lk(m);
            timersDue = true;
            // A loop that is running will fire the timer before it sleeps again: until then the
            // timer's work counts as pending for the virtual clock.
            if (!isMain && !modeStack.empty() && !timersDueCounted) {
                timersDueCounted = true;
                detail::activityAdd(1);
            }
            s = sleeper;
            if (!s) wakePending = true;
        }
        if (s) s->unpark();
        if (isMain) detail::notifyMainWork();
    }

    // Collects the observers under the lock and calls them without it, so a callback may change
    // the loop. Lower orders go first, and equal orders keep the order in which they were added.
    void notifyObservers(RunLoopActivity activity, const Mode& mode) {
        std::vector<std::shared_ptr<RunLoopObserver>> list;
        {
            std::lock_guard lk(m);
            forModeLocked(mode, [&](const ModeItems& items) {
                for (const auto& o : items.observers)
                    if (o->isValid() && (o->activities() & activity)) list.push_back(o);
            });
        }
        if (list.empty()) return;
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a->order() < b->order(); });
        for (const auto& o : list) {
            // An earlier callback in this round may have invalidated it.
            if (!o->isValid()) continue;
            // Done before the call, so a callback that runs the loop again does not trigger the
            // same one-time observer.
            if (!o->repeats()) o->invalidate();
            o->callback_(*o, activity);
        }
        purgeObservers();
    }

    void purgeObservers() {
        std::lock_guard lk(m);
        // Goes over all modes, since one observer may have been added to several.
        for (auto& [name, items] : modes) {
            auto& obs = items.observers;
            obs.erase(std::remove_if(obs.begin(), obs.end(), [](const auto& o) { return !o->isValid(); }),
                      obs.end());
        }
    }

    bool doPosted(const Mode& mode) {
        // The whole batch is taken out first. A block that posts another one leaves it for the
        // next iteration, so this method ends even if blocks keep posting.
        std::vector<Posted> run;
        {
            std::lock_guard lk(m);
            for (auto it = posted.begin(); it != posted.end();) {
                bool applies = false;
                for (const auto& pm : it->modes)
                    if (appliesLocked(pm, mode)) applies = true;
                if (applies) {
                    run.push_back(std::move(*it));
                    it = posted.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& p : run) {
            if (p.counted) detail::threadHoldUnit();
            p.block();
            // Destroys the block's captures before the unit is released, so whatever their
            // destructors do is still covered by it.
            p.block = nullptr;
            if (p.counted) detail::threadReleaseUnit();
        }
        return !run.empty();
    }

    bool doSources(const Mode& mode) {
        std::vector<std::shared_ptr<RunLoopSource>> ready;
        {
            std::lock_guard lk(m);
            forModeLocked(mode, [&](const ModeItems& items) {
                for (const auto& s : items.sources) {
                    std::lock_guard sl(s->state_->m);
                    if (s->state_->valid && s->state_->signalled) {
                        // Cleared before the source runs, so a signal that arrives during its
                        // callback is kept and runs it again in the next iteration.
                        s->state_->signalled = false;
                        ready.push_back(s);
                    }
                }
            });
        }
        std::stable_sort(ready.begin(), ready.end(),
                         [](const auto& a, const auto& b) { return a->order() < b->order(); });
        // Validity is checked again because a source called earlier in this round may have
        // invalidated a later one.
        for (const auto& s : ready)
            if (s->perform_ && s->isValid()) s->perform_();
        return !ready.empty();
    }

    void doTimers(const Mode& mode) {
        bool token;
        {
            std::lock_guard lk(m);
            // Cleared before the time is read. A deadline that passes after this sets the flag
            // again, and sleep() then returns at once.
            timersDue = false;
            token = timersDueCounted;
            timersDueCounted = false;
        }
        if (token) detail::threadHoldUnit();
        const double now = Clock::uptime();
        std::vector<std::shared_ptr<Timer>> due;
        {
            std::lock_guard lk(m);
            forModeLocked(mode, [&](const ModeItems& items) {
                for (const auto& t : items.timers)
                    if (t->isValid() && t->fireUptime() <= now &&
                        std::find(due.begin(), due.end(), t) == due.end())
                        due.push_back(t);
            });
        }
        // Fires the earliest first; equal times keep their list order.
        std::stable_sort(due.begin(), due.end(),
                         [](const auto& a, const auto& b) { return a->fireUptime() < b->fireUptime(); });
        for (const auto& t : due) fireTimer(t, now);
        if (token) detail::threadReleaseUnit();
    }

    void fireTimer(const std::shared_ptr<Timer>& t, double now) {
        Timer::Block block;
        {
            std::lock_guard lk(t->impl_->m);
            // Checked again because a timer fired earlier in this round may have invalidated this
            // one or moved its date. The block is copied, so it survives if it invalidates its own
            // timer while running.
            if (!t->impl_->valid || t->impl_->fireUptime > now) return;
            block = t->impl_->block;
        }
        if (block) block(*t);
        bool oneShotDone = false;
        {
            std::lock_guard lk(t->impl_->m);
            auto& ti = *t->impl_;
            // The block may have invalidated the timer, and then there is nothing left to
            // schedule.
            if (!ti.valid) return;
            if (ti.repeats) {
                // Keep the grid: the next fire date after now, skipping ticks that were missed.
                double next = ti.fireUptime + ti.interval;
                // With a fire time of 10, an interval of 2 and now at 15, next is first 12, then
                // 12 + 2 * (1 + 1) = 16. If now is exactly 14 the result is also 16, so the new
                // date is later than now. The constructor keeps the interval above 0, so the
                // division is defined.
                if (next <= now) next += ti.interval * (std::floor((now - next) / ti.interval) + 1);
                ti.fireUptime = Clock::onWholeNanosecond(next);
            } else {
                oneShotDone = true;
            }
        }
        if (oneShotDone)
            t->invalidate();
        else
            arm(t);
    }

    // (Re)registers the timer's next fire date with the Clock.
    static void arm(const std::shared_ptr<Timer>& t) {
        std::lock_guard lk(t->impl_->m);
        auto& ti = *t->impl_;
        // The old deadline goes first, so a timer has at most one registered with the Clock.
        if (ti.deadline != Clock::kNoDeadline) Clock::cancel(ti.deadline);
        ti.deadline = Clock::kNoDeadline;
        if (!ti.valid) return;
        std::weak_ptr<RunLoop> weakLoop = ti.loop;
        if (weakLoop.expired()) return;
        // Captures the loop weakly and the timer not at all, so a pending deadline keeps neither
        // alive. The loop finds out itself which timers are due.
        ti.deadline = Clock::schedule(ti.fireUptime, [weakLoop] {
            if (auto loop = weakLoop.lock()) loop->impl_->timerDeadlineReached();
        });
    }

    void removeTimer(const Timer* t) {
        std::lock_guard lk(m);
        for (auto& [name, items] : modes) {
            auto& ts = items.timers;
            ts.erase(std::remove_if(ts.begin(), ts.end(), [t](const auto& x) { return x.get() == t; }),
                     ts.end());
        }
    }

    void sleep(const Mode& mode, double deadline,
               std::optional<std::chrono::steady_clock::time_point> realLimit) {
        std::shared_ptr<detail::Parker> p;
        {
            std::lock_guard lk(m);
            // Looks again for work, since it may have arrived after this iteration checked, for
            // example from a BeforeWaiting observer. The check and the setting of `sleeper` share
            // one lock: a wake-up either comes before and is seen here, or comes after and finds
            // the Parker.
            const bool ready = wakePending || stopRequested || timersDue || postedRunnableLocked(mode) ||
                               signalledSourceLocked(mode) ||
                               (mainQueueEligibleLocked(mode) && runtime_detail::mainQueueHasItems());
            wakePending = false;
            if (ready) return;
            p = detail::Parker::create();
            sleeper = p;
        }
        p->park(deadline, realLimit);
        std::lock_guard lk(m);
        sleeper.reset();
        wakePending = false;
    }

    bool consumeStop() {
        std::lock_guard lk(m);
        // Reads and clears in one step, so one stop() ends one run. With nested runs the innermost
        // takes it and the outer ones go on.
        return std::exchange(stopRequested, false);
    }

    // The deadline is an uptime: plus infinity means no limit, and minus infinity means a single
    // pass without sleeping. `realLimit` adds a limit in real time, whatever the Clock does. At
    // least one full iteration is made unless the mode is empty at the start.
    RunResult runSpecific(const Mode& mode, double deadline, bool returnAfterSourceHandled,
                          std::optional<std::chrono::steady_clock::time_point> realLimit = std::nullopt) {
        if (modeIsEmpty(mode)) return RunResult::Finished;
        {
            std::lock_guard lk(m);
            modeStack.push_back(mode);
        }
        notifyObservers(RunLoopActivity::Entry, mode);
        RunResult result;
        bool didDispatchLast = false;
        bool mainEligible;
        {
            std::lock_guard lk(m);
            mainEligible = mainQueueEligibleLocked(mode);
        }
        for (;;) {
            {
                // This iteration looks at everything anyway; only wake-ups from now on count.
                std::lock_guard lk(m);
                wakePending = false;
            }
            notifyObservers(RunLoopActivity::BeforeTimers, mode);
            notifyObservers(RunLoopActivity::BeforeSources, mode);
            bool handled = doPosted(mode);
            // doSources stands first in the expression; the other way round, a handled block would
            // short-circuit it and the sources would be skipped.
            handled = doSources(mode) || handled;
            if (mainEligible && !didDispatchLast && runtime_detail::mainQueueHasItems()) {
                // Main-queue work is served at once, without going to sleep (and without the
                // waiting activities).
                handled = runtime_detail::drainMainQueueBatch() || handled;
                // Makes the next iteration take the other branch, so a main queue that keeps
                // filling cannot use this shortcut every time, and the waiting observers get their
                // turn.
                didDispatchLast = true;
            } else {
                didDispatchLast = false;
                // After handling something the loop does not sleep, so timers and the exit tests
                // below are reached without delay.
                const bool poll = handled || deadline <= Clock::uptime();
                if (!poll) {
                    notifyObservers(RunLoopActivity::BeforeWaiting, mode);
                    sleep(mode, deadline, realLimit);
                    notifyObservers(RunLoopActivity::AfterWaiting, mode);
                }
                // Serves main-queue work that came in during the sleep, or that was held back by
                // the flag above.
                if (mainEligible && runtime_detail::mainQueueHasItems()) {
                    handled = runtime_detail::drainMainQueueBatch() || handled;
                    didDispatchLast = true;
                }
            }
            // The result is not added to `handled`: a timer that fires does not end a run that
            // returns after a handled source.
            doTimers(mode);

            // The order of these tests matters. When the run ends here or by its deadline, a stop
            // request is not consumed and stays set for a later run.
            if (handled && returnAfterSourceHandled) {
                result = RunResult::HandledSource;
            } else if (Clock::uptime() >= deadline ||
                       (realLimit && std::chrono::steady_clock::now() >= *realLimit)) {
                result = RunResult::TimedOut;
            } else if (consumeStop()) {
                result = RunResult::Stopped;
            } else if (modeIsEmpty(mode)) {
                result = RunResult::Finished;
            } else {
                continue;
            }
            break;
        }
        notifyObservers(RunLoopActivity::Exit, mode);
        {
            std::lock_guard lk(m);
            modeStack.pop_back();
        }
        return result;
    }
};

RunLoop::RunLoop(bool isMain) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->isMain = isMain;
}

RunLoop::~RunLoop() {
    // Work posted here can never run now: give its units back to the virtual clock.
    long counted = 0;
    for (const auto& p : impl_->posted)
        if (p.counted) ++counted;
    if (impl_->timersDueCounted) ++counted;
    if (counted > 0) detail::activityRemove(counted);
}

std::shared_ptr<RunLoop> RunLoop::main() {
    // Lives for the whole process (never destroyed: other threads may post to it while it exits).
    static const auto* loop = new std::shared_ptr<RunLoop>([] {
        auto l = std::make_shared<RunLoop>(true);
        detail::setMainPump([] {
            auto m = RunLoop::main();
            // Checked first because a pass over an idle loop would still call its Entry and Exit
            // observers. The return value tells whether a pass was made.
            if (!m->impl_->hasReadyWork(kDefaultMode)) return false;
            m->poll();
            return true;
        });
        return l;
    }());
    return *loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (detail::isMainThread()) return main();
    return Thread::current()->runLoop();
}

void RunLoop::run() {
    for (;;) {
        // With no deadline this ends only through stop() or when the default mode has no valid
        // timer or source left. On a thread where nothing was added it returns at once.
        const RunResult r = impl_->runSpecific(kDefaultMode, kInf, false);
        if (r == RunResult::Stopped || r == RunResult::Finished) return;
    }
}

void RunLoop::runUntil(Date limit) {
    const double deadline = Clock::uptimeForDate(limit);
    // A limit that has already passed runs nothing here, whereas runMode still makes one pass.
    while (Clock::uptime() < deadline) {
        const RunResult r = impl_->runSpecific(kDefaultMode, deadline, false);
        if (r == RunResult::Stopped || r == RunResult::Finished || r == RunResult::TimedOut) return;
    }
}

bool RunLoop::runMode(const Mode& mode, Date limit) {
    // False means that the mode was empty and nothing ran; true does not tell why the run ended.
    if (impl_->modeIsEmpty(mode)) return false;
    impl_->runSpecific(mode, Clock::uptimeForDate(limit), true);
    return true;
}

RunLoop::RunResult RunLoop::runInMode(const Mode& mode, double seconds, bool returnAfterSourceHandled) {
    return impl_->runSpecific(mode, Clock::uptimeAfter(std::max(0.0, seconds)), returnAfterSourceHandled);
}

void RunLoop::poll() {
    // The minus infinity deadline makes one pass that does not sleep and ends as timed out. A
    // pending stop() is therefore left for the run it was meant to end.
    impl_->runSpecific(kDefaultMode, -kInf, false);
}

RunLoop::RunResult RunLoop::runForRealTime(double realSeconds) {
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, realSeconds)));
    // The Clock deadline is infinite, so only steady_clock limits the wait. The call also returns
    // after the first iteration that handled a block, a source or main-queue work.
    return impl_->runSpecific(kDefaultMode, kInf, true, limit);
}

void RunLoop::stop() {
    {
        std::lock_guard lk(impl_->m);
        // Remembered even when the loop is not running, in which case it ends a later run.
        impl_->stopRequested = true;
    }
    impl_->wake();
}

void RunLoop::wakeUp() {
    impl_->wake();
}

RunLoop::Mode RunLoop::currentMode() const {
    std::lock_guard lk(impl_->m);
    return impl_->modeStack.empty() ? Mode() : impl_->modeStack.back();
}

bool RunLoop::isWaiting() const {
    std::lock_guard lk(impl_->m);
    return impl_->sleeper != nullptr;
}

void RunLoop::addCommonMode(const Mode& mode) {
    if (mode == kCommonModes) return;
    std::lock_guard lk(impl_->m);
    // Takes effect at once for items already added to kCommonModes, because the set is consulted
    // at each lookup and nothing is copied into the mode.
    impl_->commonModes.insert(mode);
}

std::vector<RunLoop::Mode> RunLoop::commonModes() const {
    std::lock_guard lk(impl_->m);
    return {impl_->commonModes.begin(), impl_->commonModes.end()};
}

void RunLoop::perform(std::function<void()> block, std::vector<Mode> modes) {
    if (!block) return;
    if (modes.empty()) modes = {kCommonModes};
    {
        std::lock_guard lk(impl_->m);
        const bool counted = !impl_->isMain;
        impl_->posted.push_back({std::move(block), std::move(modes), counted});
        // Added under the lock, so the loop cannot take the block and release its unit before the
        // unit exists.
        if (counted) detail::activityAdd(1);
    }
    impl_->wake();
}

void RunLoop::performAfterDelay(const void* target, std::string selector, double delay,
                                std::function<void()> block, std::vector<Mode> modes) {
    if (!block) return;
    auto timer = Timer::create(std::max(0.0, delay), false, [block = std::move(block)](Timer&) { block(); });
    {
        std::lock_guard lk(impl_->m);
        auto& d = impl_->delayed;
        d.erase(std::remove_if(d.begin(), d.end(), [](const auto& e) { return e.timer.expired(); }), d.end());
        d.push_back({target, std::move(selector), timer});
    }
    if (modes.empty()) modes = {kDefaultMode};
    // The same one-shot timer goes into each mode, so the block runs once, in whichever of them
    // gets to it first.
    for (const auto& mode : modes) addTimer(timer, mode);
}

size_t RunLoop::cancelPerformRequests(const void* target, const std::string& selector) {
    std::vector<std::shared_ptr<Timer>> doomed;
    {
        std::lock_guard lk(impl_->m);
        auto& d = impl_->delayed;
        for (auto it = d.begin(); it != d.end();) {
            // An empty selector matches all requests of the target.
            if (it->target == target && (selector.empty() || it->selector == selector)) {
                // Only timers that are still valid count towards the result; entries of finished
                // ones are just dropped.
                if (auto t = it->timer.lock(); t && t->isValid()) doomed.push_back(t);
                it = d.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done without the loop's lock, because invalidate() takes that lock itself to remove the
    // timer from the lists.
    for (auto& t : doomed) t->invalidate();
    return doomed.size();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const Mode& mode) {
    if (!timer || !timer->isValid()) return;
    {
        std::lock_guard tl(timer->impl_->m);
        auto current = timer->impl_->loop.lock();
        if (current && current.get() != this) return;  // a timer belongs to one loop
        timer->impl_->loop = weak_from_this();
    }
    {
        std::lock_guard lk(impl_->m);
        auto& ts = impl_->modes[mode].timers;
        // Adding the same timer to a mode twice has no effect.
        if (std::find(ts.begin(), ts.end(), timer) == ts.end()) ts.push_back(timer);
    }
    // Armed only after the timer is in the list, so that the loop finds it when the deadline
    // passes, even if that happens at once.
    Impl::arm(timer);
    impl_->wake();
}

bool RunLoop::containsTimer(const std::shared_ptr<Timer>& timer, const Mode& mode) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->modes.find(mode);
    if (it == impl_->modes.end()) return false;
    const auto& ts = it->second.timers;
    return std::find(ts.begin(), ts.end(), timer) != ts.end();
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode) {
    if (!source) return;
    {
        std::lock_guard lk(impl_->m);
        auto& ss = impl_->modes[mode].sources;
        if (std::find(ss.begin(), ss.end(), source) == ss.end()) ss.push_back(source);
    }
    {
        std::lock_guard sl(source->state_->m);
        auto& loops = source->state_->loops;
        bool known = false;
        // A source added to several modes of this loop lists the loop once, so a signal wakes it
        // once.
        for (const auto& w : loops)
            if (w.lock().get() == this) known = true;
        if (!known) loops.push_back(weak_from_this());
    }
    // The source may have been signalled before it was added, when this loop was not yet there to
    // be woken.
    impl_->wake();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode) {
    std::lock_guard lk(impl_->m);
    auto it = impl_->modes.find(mode);
    if (it == impl_->modes.end()) return;
    auto& ss = it->second.sources;
    // The loop stays in the source's own list, as the source may still be in other modes; a later
    // signal then wakes the loop in any case.
    ss.erase(std::remove(ss.begin(), ss.end(), source), ss.end());
}

void RunLoop::addObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode) {
    if (!observer || !observer->isValid()) return;
    std::lock_guard lk(impl_->m);
    auto& os = impl_->modes[mode].observers;
    if (std::find(os.begin(), os.end(), observer) == os.end()) os.push_back(observer);
}

void RunLoop::removeObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode) {
    std::lock_guard lk(impl_->m);
    auto it = impl_->modes.find(mode);
    if (it == impl_->modes.end()) return;
    auto& os = it->second.observers;
    os.erase(std::remove(os.begin(), os.end(), observer), os.end());
}

// Includes common-mode timers where they apply, and returns infinity when no valid timer is left.
double RunLoop::nextTimerFireUptime(const Mode& mode) const {
    double next = kInf;
    std::lock_guard lk(impl_->m);
    impl_->forModeLocked(mode, [&](const ModeItems& items) {
        for (const auto& t : items.timers)
            if (t->isValid()) next = std::min(next, t->fireUptime());
    });
    return next;
}

// ------------------------------------------------------------------------------------------ Timer

Timer::Timer(double interval, bool repeats, Block block) : impl_(std::make_shared<Impl>()) {
    // An interval of 0 or less becomes the minimum for repeats, while the first fire is due at
    // once. A repeating timer of 0 fires now and then on a grid of 0.0001 seconds.
    impl_->interval = interval > 0 ? interval : kMinimumInterval;
    impl_->repeats = repeats;
    impl_->block = std::move(block);
    impl_->fireUptime = Clock::uptimeAfter(interval > 0 ? interval : 0);
}

Timer::~Timer() {
    // A timer dropped without invalidate() would otherwise leave its deadline registered.
    if (impl_->deadline != Clock::kNoDeadline) Clock::cancel(impl_->deadline);
}

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Block block) {
    return std::make_shared<Timer>(interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Block block) {
    auto t = create(interval, repeats, std::move(block));
    // Adds it to the calling thread's loop, so it fires only if that thread runs its loop in the
    // default mode.
    RunLoop::current()->addTimer(t, RunLoop::kDefaultMode);
    return t;
}

// Runs the block at once on the calling thread, whatever the fire date. A repeating timer keeps
// its schedule, while a one-shot timer is used up and will not fire again.
void Timer::fire() {
    Block block;
    bool repeating;
    {
        std::lock_guard lk(impl_->m);
        if (!impl_->valid) return;
        block = impl_->block;
        repeating = impl_->repeats;
    }
    if (block) block(*this);
    if (!repeating) invalidate();
}

void Timer::invalidate() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lk(impl_->m);
        // A second call, also one made from the timer's own block, ends here.
        if (!impl_->valid) return;
        impl_->valid = false;
        if (impl_->deadline != Clock::kNoDeadline) Clock::cancel(impl_->deadline);
        impl_->deadline = Clock::kNoDeadline;
        loop = impl_->loop.lock();
    }
    // The block may hold what owns this timer; let it go now, as the platform does.
    Block doomed;
    {
        std::lock_guard lk(impl_->m);
        // Only swapped out under the lock and destroyed after it, since the captures' destructors
        // may call this timer.
        doomed.swap(impl_->block);
    }
    // Called with the timer's lock released, because the loop takes timer locks while holding its
    // own. This may drop the last reference to the timer, so no member may be touched after it.
    if (loop) loop->impl_->removeTimer(this);
}

bool Timer::isValid() const {
    std::lock_guard lk(impl_->m);
    return impl_->valid;
}

double Timer::timeInterval() const {
    std::lock_guard lk(impl_->m);
    return impl_->repeats ? impl_->interval : 0;
}

bool Timer::repeats() const {
    std::lock_guard lk(impl_->m);
    return impl_->repeats;
}

double Timer::fireUptime() const {
    std::lock_guard lk(impl_->m);
    return impl_->fireUptime;
}

Date Timer::fireDate() const {
    const double up = fireUptime();
    // At uptime 100, a timer due at 105 gives a date 5 seconds from now.
    return Date{Clock::now().secondsSince1970 + (up - Clock::uptime())};
}

void Timer::setFireDate(Date date) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lk(impl_->m);
        if (!impl_->valid) return;
        // For a repeating timer this also moves the grid, as later dates are counted from this
        // one.
        impl_->fireUptime = Clock::uptimeForDate(date);
        loop = impl_->loop.lock();
    }
    if (loop) {
        // Needs a timer owned by a shared_ptr, as create() returns. A timer not yet in a loop is
        // armed with the new date when it is added.
        RunLoop::Impl::arm(shared_from_this());
        loop->wakeUp();
    }
}

double Timer::tolerance() const {
    std::lock_guard lk(impl_->m);
    return impl_->tolerance;
}

void Timer::setTolerance(double tolerance) {
    std::lock_guard lk(impl_->m);
    impl_->tolerance = tolerance;
}

Value Timer::userInfo() const {
    std::lock_guard lk(impl_->m);
    return impl_->userInfo;
}

void Timer::setUserInfo(Value value) {
    std::lock_guard lk(impl_->m);
    impl_->userInfo = std::move(value);
}

namespace runtime_detail {

// Only wakes the main loop; runSpecific then asks the main queue itself whether it has items.
void mainQueueDidReceiveWork() {
    static RunLoop* const mainLoop = RunLoop::main().get();  // lives for the whole process
    mainLoop->wakeUp();
}

}  // namespace runtime_detail

}  // namespace platform
