// Waiting for a peer: what a test asserts after another thread or process had its say (a screen
// on top once the box answered, a reply read, a line written) is waited for as the condition
// itself, never after a fixed step or sleep that assumes the peer has answered by then. The wait
// pumps the main run loop in real time (a virtual clock stands still meanwhile) and returns as soon
// as the condition holds; its bound only stops a hang, far beyond what a loaded machine under a
// sanitizer takes, so that it never decides a test's outcome.
//
//     ASSERT_TRUE(testsupport::waitFor(env, [&] { user.flush(); return nav->topViewController() == list; },
//                                      "the list back on top"));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/support/HangBound.h"

namespace testsupport {

inline ::testing::AssertionResult waitFor(platform::testing::TestEnvironment& env,
                                          const std::function<bool()>& condition, const std::string& what) {
    if (env.runUntil(condition, kHangSeconds)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << kHangSeconds << " s for " << what << " in vain";
}

}  // namespace testsupport
