// TestEnvironment: the runtime set-up of one test.
//
// While it lives, the calling (test) thread holds the main role — it is the main thread, serving
// the main queue and the main run loop whenever it pumps — and, by default, a VirtualClock is
// installed: time stands still unless the test moves it.
//
//     struct MyTest : ::testing::Test {
//         platform::testing::TestEnvironment env;   // first member: set up first, torn down last
//     };
//     TEST_F(MyTest, RetriesAfterFiveSeconds) {
//         start();                      // code under test schedules after(5.0, ...)
//         env.advance(4.999);           // nothing yet
//         env.advance(0.001);           // fires now, with Clock::uptime() exactly start + 5.0
//         ASSERT_TRUE(env.runUntil([&] { return reply.has_value(); }));   // I/O: wait in real time
//     }
//
// `advance` moves virtual time (see VirtualClock::advance): everything due runs, in order, each piece
// of work seeing its own due time as now; main-thread work runs on the test thread. `runUntil`
// pumps the main run loop in real time (virtual time does not move) until the condition holds,
// for work that completes outside the clock's control (sockets, other processes).
//
// Tear-down: the destructor lets work still in flight finish (settle, bounded), runs what is left
// on the main queue, removes the virtual clock (deadlines still pending carry their remaining delay
// over to the real clock) and gives the main role back.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/Clock.h"

namespace platform::testing {

class TestEnvironment {
public:
    struct Options {
        bool virtualClock = true;
        VirtualClock::Options clock;
    };

    TestEnvironment();
    explicit TestEnvironment(Options options);
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    // The installed virtual clock (aborts when the environment runs on the real clock).
    VirtualClock& clock();
    bool isVirtual() const;

    // Moves virtual time forward by `seconds` (virtual clock only).
    void advance(double seconds);
    // Runs what is due now and waits until the process is quiet (virtual clock), or runs the main
    // run loop until nothing is pending (real clock). Time does not move.
    void runPending();
    // How long a wait for a peer (another thread, another process) may take before it is called a
    // hang: far beyond what a loaded machine under a sanitizer takes. A wait ends as soon as what it
    // waits for is there, so this bound never decides a test's outcome; a shorter one would make
    // the outcome depend on the machine's load.
    static constexpr double kHangSeconds = 60.0;
    // Pumps the main run loop until `condition` holds or `timeoutSeconds` of real time have passed.
    // Returns whether the condition holds. Without a bound it waits for a peer (up to kHangSeconds);
    // a wait that is meant to run out (nothing happens within it) names its own.
    bool runUntil(const std::function<bool()>& condition, double timeoutSeconds = kHangSeconds);
    // Seconds of Clock time since the environment was made.
    double elapsed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::testing
