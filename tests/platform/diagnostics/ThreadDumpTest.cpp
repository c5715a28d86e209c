// Live dumps of every thread: named, main first, each stack unwound in the thread itself and
// symbolised; a thread that blocks the dump signal is reported as not answering, without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/diagnostics/ThreadDump.h"
#include "tests/support/ParkedThread.h"

namespace platform::diagnostics {
namespace {

using testsupport::ParkedThread;

bool hasFrame(const ThreadSnapshot& thread, const std::string& symbolPart) {
    for (const auto& f : thread.frames)
        if (f.symbol.find(symbolPart) != std::string::npos) return true;
    return false;
}

// Captures from a thread of its own, so that the test's (initial) thread is stopped like any other.
ThreadDump captureFromAnotherThread(const ThreadDumpOptions& options) {
    ThreadDump dump;
    std::thread([&] {
        pthread_setname_np(pthread_self(), "dumper");
        dump = captureAllThreads(options);
    }).join();
    return dump;
}

TEST(ThreadDump, EveryThreadNamedUnwoundInPlaceAndSymbolised) {
    ParkedThread helper("parked-helper", false);
    const auto dump = captureFromAnotherThread({});
    ASSERT_TRUE(dump.error.empty()) << dump.error;

    // Every thread of the process at the time, main first; the capturing thread unwound itself.
    ASSERT_GE(dump.threads.size(), 3u);
    EXPECT_TRUE(dump.threads[0].isMain);
    EXPECT_EQ(dump.threads[0].tid, ::getpid());
    size_t current = 0;
    for (const auto& t : dump.threads) {
        if (!t.isCurrent) {
            EXPECT_EQ(t.name, threadName(t.tid));  // the dumper has ended by now
        }
        // Every thread answers unless it blocks the signal (a sanitizer's own thread may).
        if (!t.blocksSignal) {
            EXPECT_TRUE(t.answered) << t.name;
        }
        EXPECT_EQ(t.frames.empty(), !t.answered) << t.name;
        if (t.isCurrent) {
            ++current;
            EXPECT_EQ(t.name, "dumper");
            EXPECT_TRUE(hasFrame(t, "captureAllThreads")) << formatThreadDump(dump);
        }
    }
    EXPECT_EQ(current, 1u);

    // The helper's own stack, symbolised, with the context it was stopped in.
    const ThreadSnapshot* parked = dump.find(helper.tid());
    ASSERT_NE(parked, nullptr);
    EXPECT_EQ(parked->name, "parked-helper");
    EXPECT_TRUE(hasFrame(*parked, "parkedInKnownFunction")) << formatThreadDump(dump);
    ASSERT_FALSE(parked->frames.empty());
    EXPECT_FALSE(parked->frames[0].image.empty());
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)  // that sanitizer's late delivery keeps no context
    ASSERT_TRUE(parked->hasContext);
    EXPECT_EQ(static_cast<uintptr_t>(parked->context.uc_mcontext.gregs[REG_RIP]), parked->frames[0].address);
#endif
    // The test's thread is stopped inside this test, waiting for the capture to end.
    EXPECT_TRUE(hasFrame(dump.threads[0], "EveryThreadNamedUnwoundInPlaceAndSymbolised")) << formatThreadDump(dump);

    const std::string text = formatThreadDump(dump);
    EXPECT_EQ(text.rfind("Thread 0 name:  " + dump.threads[0].name + "\nThread 0:\n0   ", 0), 0u) << text;
    EXPECT_NE(text.find("parked-helper"), std::string::npos);
    EXPECT_NE(text.find("parkedInKnownFunction"), std::string::npos);
}

TEST(ThreadDump, ThreadBlockingTheSignalIsReportedWithoutAHang) {
    ParkedThread blocked("sig-blocked", true);
    ParkedThread free("sig-free", false);

    // Seen blocking it: asked, but not waited for beyond a short grace. The bounds are far apart,
    // so that a machine whose processors are all busy cannot blur the two: every other thread
    // answers well within the answer bound, and a capture that waited for the silent thread would
    // take all of it.
    ThreadDumpOptions options;
    options.answerTimeoutSeconds = 30.0;
    options.releaseTimeoutSeconds = 60.0;
    auto dump = captureFromAnotherThread(options);
    ASSERT_TRUE(dump.error.empty()) << dump.error;
    const ThreadSnapshot* silent = dump.find(blocked.tid());
    ASSERT_NE(silent, nullptr);
    EXPECT_TRUE(silent->blocksSignal);
    EXPECT_FALSE(silent->answered);
    EXPECT_TRUE(silent->frames.empty());
    EXPECT_LT(dump.stoppedSeconds, 10.0);
    EXPECT_NE(formatThreadDump(dump).find("name:  sig-blocked\nThread "), std::string::npos);
    EXPECT_NE(formatThreadDump(dump).find(": did not answer: it blocks the dump signal\n"), std::string::npos);
    EXPECT_TRUE(hasFrame(*dump.find(free.tid()), "parkedInKnownFunction"));

    // Waited for like any other: the capture waits out its bound (time enough for the other
    // threads to answer on a busy machine) and no longer.
    options.answerTimeoutSeconds = 2.0;
    options.blockedThreadGraceSeconds = 2.0;
    const auto t0 = std::chrono::steady_clock::now();
    dump = captureFromAnotherThread(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(dump.stoppedSeconds, 2.0);
    EXPECT_LT(seconds, 30.0);  // the bound plus symbolisation, never the release bound or a hang
    silent = dump.find(blocked.tid());
    ASSERT_NE(silent, nullptr);
    EXPECT_FALSE(silent->answered);
    EXPECT_FALSE(silent->hasContext);
    EXPECT_NE(formatThreadDump(dump).find(": did not answer within 2.00 s\n"), std::string::npos);
    EXPECT_TRUE(hasFrame(*dump.find(free.tid()), "parkedInKnownFunction"));

    // The signal still pending from that capture arrives once the thread unblocks it and finds
    // nothing to answer; the next capture gets the thread's stack.
    blocked.unblock();
    const auto again = captureFromAnotherThread(options);
    ASSERT_NE(again.find(blocked.tid()), nullptr);
    EXPECT_TRUE(hasFrame(*again.find(blocked.tid()), "parkedInKnownFunction")) << formatThreadDump(again);
}

// libunwind exports the exception runtime's unwinding functions too; linking it must leave C++
// exceptions working.
__attribute__((noinline)) void throwThrough(int depth) {
    if (depth == 0) throw std::runtime_error("deep");
    throwThrough(depth - 1);
    asm volatile("" ::: "memory");
}

TEST(ThreadDump, ExceptionsStillUnwindWithTheUnwinderLinked) {
    EXPECT_THROW(throwThrough(5), std::runtime_error);
}

}  // namespace
}  // namespace platform::diagnostics
