// A thread's sleep on a 32-bit word, straight on the kernel's futex (Linux). Not for use outside
// platform/.
//
// For one-waiter hand-offs (a parked run loop, an idle worker): the waker changes the word and
// calls the sleeper out only when it announced its sleep in the word. A condition variable costs
// one system call more per wake-up: its waiter takes the mutex back marked contended, so the
// unlock that follows calls the kernel to wake a thread that does not exist.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define QUENDLE_FUTEX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDLE_FUTEX_UNDER_TSAN 1
#endif
#endif

namespace platform::detail {

// Sleeps while `word` holds `expected`, until woken or until `limit` (absolute, on the monotonic
// clock, which is the steady clock's on Linux; null: none). May return spuriously: callers re-check
// their condition. Returns false only when the limit passed.
inline bool futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* limit = nullptr) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
#if defined(QUENDLE_FUTEX_UNDER_TSAN)
    // The thread sanitizer holds a signal back until the thread next calls a function it
    // intercepts, and the kernel restarts the sleep after its own handler: a thread asleep here
    // would run a signal's handler (a thread dump's) only once woken. Sleep in short slices and
    // call an intercepted function between them, so that a held-back handler runs within one.
    // That function is the only one the loop calls that the sanitizer intercepts (the clock is read
    // by a raw system call), so a handler always runs at the same place: a thread dump that asks
    // twice finds a thread waiting here on the same stack both times.
    for (;;) {
        timespec slice{};
        ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &slice);
        slice.tv_nsec += 10'000'000;
        if (slice.tv_nsec >= 1'000'000'000) {
            slice.tv_nsec -= 1'000'000'000;
            ++slice.tv_sec;
        }
        const bool last = limit && (limit->tv_sec < slice.tv_sec ||
                                    (limit->tv_sec == slice.tv_sec && limit->tv_nsec <= slice.tv_nsec));
        const long r = ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE,
                                 expected, last ? limit : &slice, nullptr, FUTEX_BITSET_MATCH_ANY);
        const bool timedOut = r != 0 && errno == ETIMEDOUT;
        // After every return (woken, timed out or cut short by the signal itself), before anything
        // else the sanitizer intercepts.
        const timespec none{};
        ::nanosleep(&none, nullptr);
        if (!timedOut) return true;
        if (last) return false;
        if (word.load() != expected) return true;
    }
#else
    const long r = ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                             limit, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r != 0 && errno == ETIMEDOUT);
#endif
}

// Wakes up to `count` threads sleeping on `word`.
inline void futexWake(std::atomic<uint32_t>& word, int count = INT_MAX) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace platform::detail
