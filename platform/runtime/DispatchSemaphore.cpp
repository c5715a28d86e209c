/*
 * Keeps a count and a line of parked threads under one mutex. A wait takes a unit if the count is
 * positive, otherwise it joins the line and parks with the mutex released. A signal offers its
 * unit to the front waiter and raises the count only when no parked thread accepts it.
 */
#include "platform/runtime/DispatchSemaphore.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/detail/Activity.h"

namespace platform {

struct DispatchSemaphore::Impl {
    std::mutex m;
    long value = 0;
    std::deque<std::shared_ptr<detail::Parker>> waiters;
};

DispatchSemaphore::DispatchSemaphore(long value) : impl_(std::make_unique<Impl>()) {
    impl_->value = value;
}

DispatchSemaphore::~DispatchSemaphore() = default;

bool DispatchSemaphore::signal() {
    std::lock_guard lk(impl_->m);
    while (!impl_->waiters.empty()) {
        auto p = std::move(impl_->waiters.front());
        impl_->waiters.pop_front();
        // The signal goes straight to the longest waiter; one that has just timed out passes.
        if (p->unpark()) return true;
    }
    ++impl_->value;
    return false;
}

bool DispatchSemaphore::wait() {
    return waitUntil(std::numeric_limits<double>::infinity());
}

bool DispatchSemaphore::wait(double seconds) {
    // Minus infinity is never later than the up-time, so this takes a free unit or fails without
    // parking.
    return waitUntil(seconds > 0 ? Clock::uptimeAfter(seconds) : -std::numeric_limits<double>::infinity());
}

bool DispatchSemaphore::waitUntil(double deadline) {
    std::shared_ptr<detail::Parker> p;
    {
        std::lock_guard lk(impl_->m);
        if (impl_->value > 0) {
            --impl_->value;
            return true;
        }
        if (deadline <= Clock::uptime()) return false;
        // Queued under the same lock as the count test, so no signal can slip in between and be
        // missed.
        p = detail::Parker::create();
        impl_->waiters.push_back(p);
    }
    if (p->park(deadline) == detail::Parker::Result::Woken) return true;
    std::lock_guard lk(impl_->m);
    auto& w = impl_->waiters;
    w.erase(std::remove(w.begin(), w.end(), p), w.end());
    return false;
}

}  // namespace platform
