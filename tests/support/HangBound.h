// How long a test waits for a peer (another thread, another process) before it calls the wait a
// hang: the test environment's bound, for the waits that do not go through it (a program's
// output, a file written by another process).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/runtime/testing/TestEnvironment.h"

namespace testsupport {

inline constexpr double kHangSeconds = platform::testing::TestEnvironment::kHangSeconds;

// The moment from which a wait begun now is a hang.
inline std::chrono::steady_clock::time_point hangDeadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kHangSeconds));
}

// Looks at `condition` every `every` in real time, running no loop meanwhile, until it holds or
// the hang bound has passed; whether it held. For a wait on another thread that needs nothing of
// the waiting one.
inline bool pollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    const auto end = hangDeadline();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace testsupport
