// Delivery of socket events to a delegate on its queue (internal to platform/net).
//
// Events are handed to the delegate queue in the order the I/O thread produced them. After the
// owner called close/disconnect, ordinary events still waiting on the queue are dropped; the
// closing event is delivered at most once, and nothing follows it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/Error.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::net_detail {

template <class Socket, class Delegate>
class Delivery {
public:
    Delivery(std::weak_ptr<Delegate> delegate, std::shared_ptr<DispatchQueue> queue)
        : delegate_(std::move(delegate)), queue_(queue ? std::move(queue) : DispatchQueue::main()) {}

    void setOwner(std::weak_ptr<Socket> owner) { owner_ = std::move(owner); }
    void setDelegate(std::weak_ptr<Delegate> delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<Delegate> delegate() const {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    // The owner closed the socket: drop the events not yet delivered.
    void markClosedByOwner() { closedByOwner_.store(true, std::memory_order_release); }
    bool closedByOwner() const { return closedByOwner_.load(std::memory_order_acquire); }
    // No closing event at all (the owner released the socket).
    void suppressClose() { closeDelivered_.store(true, std::memory_order_release); }

    void deliver(std::function<void(Delegate&, Socket&)> event) {
        queue_->async([this, keep = keepAlive_.lock(), event = std::move(event)] {
            if (closedByOwner() || closeDelivered_.load(std::memory_order_acquire)) return;
            call(event);
        });
    }

    // The event on the calling thread, now (unless the socket was closed by its owner or ended).
    void deliverNow(const std::function<void(Delegate&, Socket&)>& event) {
        if (closedByOwner() || closeDelivered_.load(std::memory_order_acquire)) return;
        call(event);
    }

    void deliverClose(std::function<void(Delegate&, Socket&)> event) {
        queue_->async([this, keep = keepAlive_.lock(), event = std::move(event)] {
            if (closeDelivered_.exchange(true, std::memory_order_acq_rel)) return;
            call(event);
        });
    }

    // The object that owns this Delivery, kept alive by events in flight.
    void setKeepAlive(std::weak_ptr<void> keep) { keepAlive_ = std::move(keep); }

private:
    void call(const std::function<void(Delegate&, Socket&)>& event) {
        auto owner = owner_.lock();
        auto delegate = this->delegate();
        if (owner && delegate) event(*delegate, *owner);
    }

    mutable std::mutex mutex_;
    std::weak_ptr<Delegate> delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    std::weak_ptr<Socket> owner_;
    std::weak_ptr<void> keepAlive_;
    std::atomic<bool> closedByOwner_{false};
    std::atomic<bool> closeDelivered_{false};
};

}  // namespace platform::net_detail
