// DispatchGroup: counts outstanding work; `notify` blocks run and `wait` calls return when the
// count drops to zero. Visibility: everything the group's work wrote before its `leave` (or before
// its block returned) is visible to notify blocks and to returning `wait`s.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    static std::shared_ptr<DispatchGroup> create() { return std::make_shared<DispatchGroup>(); }

    void enter();
    // Unbalanced leaves (more leaves than enters) are ignored.
    void leave();
    // Runs `block` on `queue` as part of the group.
    void async(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
    // Hands `block` to `queue` once the group is empty (at once when it is empty now).
    void notify(const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
    // Waits until the group is empty. The timed forms return false on time-out (Clock time).
    bool wait();
    bool wait(double seconds);
    bool waitUntil(double deadline);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
