/*
 * Keeps a list of observers and delivers each posted notification to those that match, on the
 * posting thread or on an observer's own queue. Registrations are shared entries in one vector
 * guarded by a mutex. A post copies the matching entries under the lock and calls them with the
 * lock released, so a callback may add, remove or post again. Removal both erases an entry and
 * flags it, because a post in progress may still hold it in its copy.
 */
#include "platform/runtime/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

const Value& Notification::userInfoValue(std::string_view key) const {
    auto it = userInfo_.find(key);
    return it == userInfo_.end() ? Value::null() : it->second;
}

namespace {

// Shared between the center's list and the copies held by posts in progress, so it can outlive its
// removal. Apart from `removed`, its fields are filled in before it is added and not changed
// later, which is why a post can read them without the lock.
struct Entry {
    const void* identity = nullptr;
    bool weaklyHeld = false;  // method observers: skipped and forgotten once gone
    std::weak_ptr<void> liveness;
    std::shared_ptr<void> token;  // block observers: keeps the handle's address reserved
    NotificationCenter::Block call;
    std::string name;  // empty: every name
    bool hasSender = false;
    std::weak_ptr<Object> sender;
    // Used for comparison and not dereferenced, so removal by sender still works once the sender
    // is gone.
    const Object* senderRaw = nullptr;
    std::shared_ptr<DispatchQueue> queue;
    // Atomic because removal writes it under the lock while a post reads it without.
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
        if (!name.empty() && name != n.name()) return false;
        if (hasSender) {
            // Compare identities; a sender that is gone matches nothing (not even a new object
            // that happens to live at the same address).
            if (n.object().get() != senderRaw || sender.expired()) return false;
        }
        return true;
    }
};

class BlockToken final : public NotificationObserver {};

}  // namespace

struct NotificationCenter::Impl {
    mutable std::mutex m;
    std::vector<std::shared_ptr<Entry>> entries;

    void add(std::shared_ptr<Entry> e) {
        std::lock_guard lk(m);
        entries.push_back(std::move(e));
    }
    template <class Pred>
    void removeIf(Pred pred) {
        // Declared before the guard and therefore destroyed after it. A block's captures may have
        // destructors that call the center, which would deadlock on this non-recursive mutex.
        std::vector<std::shared_ptr<Entry>> doomed;  // destroyed outside the lock
        std::lock_guard lk(m);
        for (auto it = entries.begin(); it != entries.end();) {
            if (pred(**it)) {
                (*it)->removed = true;
                doomed.push_back(std::move(*it));
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // lives for the whole process
    return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::addObserverEntry(const void* identity, std::weak_ptr<void> liveness, Block call,
                                          std::string name, const std::shared_ptr<Object>& sender) {
    if (!identity || !call) return;
    auto e = std::make_shared<Entry>();
    e->identity = identity;
    e->weaklyHeld = true;
    e->liveness = std::move(liveness);
    e->call = std::move(call);
    e->name = std::move(name);
    if (sender) {
        e->hasSender = true;
        e->sender = sender;
        e->senderRaw = sender.get();
    }
    impl_->add(std::move(e));
}

std::shared_ptr<NotificationObserver> NotificationCenter::addObserver(std::string name,
                                                                      const std::shared_ptr<Object>& sender,
                                                                      std::shared_ptr<DispatchQueue> queue,
                                                                      Block block) {
    auto token = std::make_shared<BlockToken>();
    // Without a block nothing is registered; the caller still gets a handle, and removing it finds
    // no entry.
    if (!block) return token;
    auto e = std::make_shared<Entry>();
    e->identity = token.get();
    e->token = token;
    e->call = std::move(block);
    e->name = std::move(name);
    e->queue = std::move(queue);
    if (sender) {
        e->hasSender = true;
        e->sender = sender;
        e->senderRaw = sender.get();
    }
    impl_->add(std::move(e));
    return token;
}

void NotificationCenter::removeObserver(const void* observer) {
    if (!observer) return;
    impl_->removeIf([observer](const Entry& e) { return e.identity == observer; });
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name, const Object* sender) {
    if (!observer) return;
    // The name must equal the registered one. An observer registered for every name (empty)
    // therefore stays when it is removed for "A", and goes only when the name given is empty.
    impl_->removeIf([&](const Entry& e) {
        return e.identity == observer && (name.empty() || e.name == name) &&
               (!sender || e.senderRaw == sender);
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> targets;
    bool sawDead = false;
    {
        std::lock_guard lk(impl_->m);
        for (const auto& e : impl_->entries) {
            if (e->weaklyHeld && e->liveness.expired()) {
                // Only noted here: removeIf changes the vector being walked and takes the same
                // mutex, so the cleanup waits until after delivery.
                sawDead = true;
                continue;
            }
            if (e->matches(notification)) targets.push_back(e);
        }
    }
    for (const auto& e : targets) {
        if (e->removed.load()) continue;  // removed by an earlier observer of this post
        if (e->weaklyHeld) {
            auto alive = e->liveness.lock();  // keeps the observer alive during its call
            if (!alive) continue;
            e->call(notification);
        } else if (!e->queue || e->queue->isCurrent()) {
            e->call(notification);
        } else {
            // Capturing by reference works because sync returns only after the block has run.
            e->queue->sync([&] { e->call(notification); });
        }
    }
    if (sawDead) impl_->removeIf([](const Entry& e) { return e.weaklyHeld && e.liveness.expired(); });
}

void NotificationCenter::post(std::string name, std::shared_ptr<Object> sender, Value::Dictionary userInfo) {
    post(Notification(std::move(name), std::move(sender), std::move(userInfo)));
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lk(impl_->m);
    // Expired observers stay in the list until a post or a removal erases them, so they are left
    // out of the count.
    return static_cast<size_t>(std::count_if(impl_->entries.begin(), impl_->entries.end(), [](const auto& e) {
        return !(e->weaklyHeld && e->liveness.expired());
    }));
}

}  // namespace platform
