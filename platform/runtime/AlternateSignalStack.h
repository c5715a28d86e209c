// Every platform thread runs with an alternate signal stack, so that a fault handler installed
// with SA_ONSTACK still runs when the fault is the thread's own stack overflowing: threads made by
// `Thread`, the dispatch queues' workers and the thread that takes the main role. A thread started
// with std::thread directly has none unless it calls `ensureAlternateSignalStack` itself (nothing
// runs at the start of such a thread that the platform could use).
#pragma once

#include <cstddef>

namespace platform {

inline constexpr size_t kAlternateSignalStackBytes = 64 * 1024;

// Gives the calling thread an alternate signal stack of `bytes` unless it has one (a sanitizer
// may have set its own); the stack is withdrawn and released when the thread ends. False when
// none could be set.
bool ensureAlternateSignalStack(size_t bytes = kAlternateSignalStackBytes);

}  // namespace platform
