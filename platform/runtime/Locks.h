// Locks: the platform's mutexes. All meet the standard Lockable requirements, so std::lock_guard,
// std::unique_lock and std::scoped_lock work with them.
//
//   Mutex          — a plain mutex (pthread mutex / the platform's lock object)
//   RecursiveMutex — may be locked again by the thread that holds it (the platform's recursive lock,
//                    and "a lock on the object" style critical sections)
//   SpinLock       — a 32-bit-word lock for very short critical sections; waits by spinning and
//                    yielding. Never hold it across a wait, a callback or I/O.
//
// Visibility: everything written while holding a lock is visible to the next thread that takes it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

class Mutex {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool tryLock() { return m_.try_lock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::mutex m_;
};

class RecursiveMutex {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool tryLock() { return m_.try_lock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

class SpinLock {
public:
    void lock() {
        for (unsigned spins = 0; !try_lock(); ++spins) {
            while (word_.load(std::memory_order_relaxed) != 0) {
                if (++spins > 64) std::this_thread::yield();
            }
        }
    }
    bool try_lock() {
        uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    bool tryLock() { return try_lock(); }
    void unlock() { word_.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> word_{0};
};

using Lock = std::lock_guard<Mutex>;

}  // namespace platform
