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

namespace platform::detail {

// Sleeps while `word` holds `expected`, until woken or until `limit` (absolute, on the monotonic
// clock, which is the steady clock's on Linux; null: none). May return spuriously: callers re-check
// their condition. Returns false only when the limit passed.
inline bool futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* limit = nullptr) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    const long r = ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                             limit, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r != 0 && errno == ETIMEDOUT);
}

// Wakes up to `count` threads sleeping on `word`.
inline void futexWake(std::atomic<uint32_t>& word, int count = INT_MAX) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace platform::detail
