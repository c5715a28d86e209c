// WeakSet: a set of objects held weakly, in insertion order — the delegate table of the platform.
// An entry vanishes when its object ends. Thread-safe: add, remove and snapshot may run on any
// thread; `snapshot` hands out strong references so that callers can call each member without the
// set's lock held (a member may then remove itself or others while being called).
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

template <class T>
class WeakSet {
public:
    // Adds `object` unless it is already present (an object is held once). Null is ignored.
    // Returns whether it was added.
    bool add(const std::shared_ptr<T>& object) {
        if (!object) return false;
        std::lock_guard lock(mutex_);
        purgeLocked();
        for (const auto& e : entries_)
            if (e.raw == object.get()) return false;
        entries_.push_back({object, object.get()});
        return true;
    }
    // Removes `object` (by identity; works also while the object is being destroyed).
    bool remove(const T* object) {
        if (!object) return false;
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.raw == object; });
        if (it == entries_.end()) return false;
        entries_.erase(it);
        return true;
    }
    bool contains(const T* object) const {
        std::lock_guard lock(mutex_);
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.raw == object && !e.weak.expired(); });
    }
    // Live members, in insertion order.
    std::vector<std::shared_ptr<T>> snapshot() const {
        std::vector<std::shared_ptr<T>> out;
        std::lock_guard lock(mutex_);
        out.reserve(entries_.size());
        for (const auto& e : entries_)
            if (auto s = e.weak.lock()) out.push_back(std::move(s));
        return out;
    }
    // Calls `f(T&)` on each live member, outside the lock.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& s : snapshot()) f(*s);
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                 [](const Entry& e) { return !e.weak.expired(); }));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    struct Entry {
        std::weak_ptr<T> weak;
        const T* raw;  // identity only, never dereferenced
    };
    void purgeLocked() {
        entries_.erase(
            std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.weak.expired(); }),
            entries_.end());
    }
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace platform
