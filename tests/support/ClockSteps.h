// Moving the virtual clock past a peer that is paced by it.
#pragma once

#include <algorithm>

#include "platform/runtime/testing/TestEnvironment.h"

namespace testsupport {

// Moves the clock `seconds` a second at a time, with a short real pause after each step, so that a
// peer paced by the clock (a server dripping a byte a second) sends what falls due and the client
// reads it at about its time. Only a fault that waits for bytes to stop coming depends on the
// pause; what a test asserts on a sound build does not.
inline void advanceInSteps(platform::testing::TestEnvironment& env, double seconds) {
    for (double done = 0; done < seconds; done += 1) {
        env.advance(std::min(1.0, seconds - done));
        env.runUntil([] { return false; }, 0.02);
    }
}

}  // namespace testsupport
