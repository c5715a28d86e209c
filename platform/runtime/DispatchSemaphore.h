// DispatchSemaphore: a counting semaphore. Timed waits measure time on platform::Clock (virtual in
// tests), and a thread blocked here does not count as busy for the virtual clock's settling.
//
// Visibility: everything a thread wrote before `signal` is visible to the thread whose `wait`
// that signal released. Waiters are released in FIFO order.
#pragma once

#include <memory>

namespace platform {

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    ~DispatchSemaphore();
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    static std::shared_ptr<DispatchSemaphore> create(long value = 0) {
        return std::make_shared<DispatchSemaphore>(value);
    }

    // Increments the count, releasing the longest waiter if any. Returns whether a waiter was
    // released.
    bool signal();
    // Decrements the count, waiting as long as it takes. Returns true.
    bool wait();
    // The same, giving up after `seconds` (<= 0: do not wait). Returns false on time-out.
    bool wait(double seconds);
    // Gives up at the up-time `deadline` (platform::Clock::uptime scale).
    bool waitUntil(double deadline);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
