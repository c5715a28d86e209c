// Timer: a run-loop timer (the platform's timer object).
//
// A timer fires on the thread of the run loop it was added to, while that loop runs a mode the
// timer is in. A repeating timer keeps its grid: fire dates are start + k * interval; a tick missed
// because the loop was busy or in another mode fires once late and the grid resumes (missed ticks
// are not made up). Fire dates are measured on platform::Clock (virtual in tests).
//
// Targets are held weakly: the weak-target form invalidates the timer at the first tick after the
// target is gone. A timer added to a loop is held by that loop until invalidated (or, for a
// one-shot timer, until it has fired).
#pragma once

#include <functional>
#include <memory>

#include "platform/core/Value.h"
#include "platform/runtime/RunLoop.h"

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    // A timer that is not yet in any loop; first fire `interval` seconds from now.
    static std::shared_ptr<Timer> create(double interval, bool repeats, Block block);
    // Created and added to the current thread's loop in the default mode.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Block block);
    // Weak-target forms: `method` is called on the target; once the target is gone the timer
    // invalidates itself without calling anything.
    template <class T>
    static std::shared_ptr<Timer> create(double interval, const std::shared_ptr<T>& target,
                                         void (T::*method)(Timer&), bool repeats) {
        std::weak_ptr<T> weak = target;
        return create(interval, repeats, [weak, method](Timer& timer) {
            if (auto strong = weak.lock()) {
                ((*strong).*method)(timer);
            } else {
                timer.invalidate();
            }
        });
    }
    template <class T>
    static std::shared_ptr<Timer> scheduled(double interval, const std::shared_ptr<T>& target,
                                            void (T::*method)(Timer&), bool repeats) {
        auto timer = create(interval, target, method, repeats);
        RunLoop::current()->addTimer(timer, RunLoop::kDefaultMode);
        return timer;
    }

    // Fires now, out of schedule (a repeating timer keeps its grid; a one-shot timer is then
    // invalidated).
    void fire();
    // Stops the timer for good and removes it from its loop. Safe from any thread and from inside
    // its own block.
    void invalidate();
    bool isValid() const;

    double timeInterval() const;
    bool repeats() const;
    Date fireDate() const;
    // Moves the next fire date (a date in the past fires at the next iteration).
    void setFireDate(Date date);
    double fireUptime() const;
    // Tolerance is kept for callers and ignored: timers fire on their grid.
    double tolerance() const;
    void setTolerance(double tolerance);
    // Free-form information for the block.
    Value userInfo() const;
    void setUserInfo(Value value);

    Timer(double interval, bool repeats, Block block);
    ~Timer();

    struct Impl;

private:
    friend class RunLoop;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
