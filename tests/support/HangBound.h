// How long a test waits for a peer (another thread, another process) before it calls the wait a
// hang: the test environment's bound, for the waits that do not go through it (a program's
// output, a file written by another process).
#pragma once

#include "platform/runtime/testing/TestEnvironment.h"

namespace testsupport {

inline constexpr double kHangSeconds = platform::testing::TestEnvironment::kHangSeconds;

}  // namespace testsupport
