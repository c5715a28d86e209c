/*
 * Guards a count, the parked waiters and the pending notify blocks with one mutex. Entering raises
 * the count, and the leave that brings it to zero takes both lists and acts on them after
 * unlocking. Call enter before handing the work off, or the count may reach zero too early.
 */
#include "platform/runtime/DispatchGroup.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/detail/Activity.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform {

struct DispatchGroup::Impl {
    std::mutex m;
    long count = 0;
    std::vector<std::shared_ptr<detail::Parker>> waiters;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifies;

    void leave() {
        std::vector<std::shared_ptr<detail::Parker>> wake;
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> run;
        {
            std::lock_guard lk(m);
            if (count == 0) return;
            if (--count > 0) return;
            // Swapping empties the members, so each entry is served once and the group can be
            // reused. With a count of 2, the first leave stops at 1 and the second gets here.
            wake.swap(waiters);
            run.swap(notifies);
        }
        // Notify blocks are handed over before waiters resume, so that a waiter that then runs
        // the notify queue finds them there.
        for (auto& [queue, block] : run) queue->async(std::move(block));
        for (auto& p : wake) p->unpark();
    }
};

DispatchGroup::DispatchGroup() : impl_(std::make_shared<Impl>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lk(impl_->m);
    ++impl_->count;
}

void DispatchGroup::leave() {
    impl_->leave();
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
    // Entered before queueing: a block that finished first would have its leave ignored at zero,
    // and the count would then stay at 1.
    enter();
    // Capturing impl rather than the group lets the group be destroyed while blocks are
    // outstanding.
    queue->async([impl = impl_, block = std::move(block)] {
        if (block) block();
        impl->leave();
    });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
    if (!queue || !block) return;
    {
        std::lock_guard lk(impl_->m);
        if (impl_->count > 0) {
            impl_->notifies.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool DispatchGroup::wait() {
    return waitUntil(std::numeric_limits<double>::infinity());
}

bool DispatchGroup::wait(double seconds) {
    // Zero, negative and NaN become minus infinity, which makes the call a mere poll of the count.
    return waitUntil(seconds > 0 ? Clock::uptimeAfter(seconds) : -std::numeric_limits<double>::infinity());
}

bool DispatchGroup::waitUntil(double deadline) {
    std::shared_ptr<detail::Parker> p;
    {
        std::lock_guard lk(impl_->m);
        if (impl_->count == 0) return true;
        if (deadline <= Clock::uptime()) return false;
        p = detail::Parker::create();
        impl_->waiters.push_back(p);
    }
    // A wake counts as success even if a new enter has raised the count since.
    if (p->park(deadline) == detail::Parker::Result::Woken) return true;
    std::lock_guard lk(impl_->m);
    auto& w = impl_->waiters;
    // Removes nothing if a leave took the list just as the time ran out; the count then decides
    // the result.
    w.erase(std::remove(w.begin(), w.end(), p), w.end());
    return impl_->count == 0;
}

}  // namespace platform
