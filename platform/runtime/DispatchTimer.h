// DispatchTimer: a timer source whose handler runs on a dispatch queue.
//
// Life cycle as on the platform: create (suspended) -> setTimer / setEventHandler -> resume; then
// `cancel` ends it for good. Destroying the last reference also cancels it: whoever wants a timer
// to keep firing must hold it. Times are measured on platform::Clock (virtual in tests).
//
// Firing: the first tick is due `start` seconds after `setTimer` (0 = at once), then every
// `interval` seconds (interval <= 0 or infinity: one-shot). Each tick hands the handler to the
// queue; ticks never overlap on a serial queue. When the handler of a tick has not started yet as
// the next tick falls due, the two merge into one run (`lastFireCount()` tells how many). Missed
// ticks (a handler that ran late) are not made up: the next tick stays on the original grid.
// Leeway is accepted and ignored: ticks are due exactly on the grid.
//
// After `cancel` returns, no new handler run starts; one already running finishes. The cancel
// handler (if any) runs once on the queue after that.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    using Handler = std::function<void()>;

    // A suspended timer whose handler will run on `queue` (null: default-priority global queue).
    static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue);

    // Creates, sets and resumes in one step; `handler` runs on `queue`.
    static std::shared_ptr<DispatchTimer> start(std::shared_ptr<DispatchQueue> queue, double start,
                                                double interval, Handler handler);
    // The same with the owner held weakly: each tick locks `owner` and calls `handler(T&)`; once
    // the owner is gone the tick does nothing and the timer cancels itself.
    template <class T, class F>
    static std::shared_ptr<DispatchTimer> start(std::shared_ptr<DispatchQueue> queue, double start,
                                                double interval, const std::shared_ptr<T>& owner, F handler) {
        auto timer = create(std::move(queue));
        timer->setEventHandler(owner, std::move(handler));
        timer->setTimer(start, interval);
        timer->resume();
        return timer;
    }

    ~DispatchTimer();

    // Sets (or re-sets) the schedule; the grid starts now. May be called while running.
    void setTimer(double start, double interval, double leeway = 0);
    void setEventHandler(Handler handler);
    template <class T, class F>
    void setEventHandler(const std::shared_ptr<T>& owner, F handler) {
        std::weak_ptr<T> weak = owner;
        std::weak_ptr<DispatchTimer> self = weak_from_this();
        setEventHandler([weak, self, handler = std::move(handler)] {
            if (auto strong = weak.lock()) {
                handler(*strong);
            } else if (auto timer = self.lock()) {
                timer->cancel();
            }
        });
    }
    void setCancelHandler(Handler handler);

    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

    // Ticks merged into the run now in progress (1 normally); meaningful inside the handler.
    unsigned long lastFireCount() const;

    struct Impl;

private:
    explicit DispatchTimer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
