// Live dumps of every thread: named, main first, each stack unwound in the thread itself and
// symbolised; a thread that blocks the dump signal is reported as not answering, without a hang.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/diagnostics/ThreadDump.h"

namespace platform::diagnostics {
namespace {

// A thread parked in a function of a known name, reading a pipe until told to leave. With
// `blockDumpSignal` it keeps the dump signal blocked until `unblock()`.
class ParkedThread {
public:
    ParkedThread(const char* name, bool blockDumpSignal) {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this, name, blockDumpSignal] {
            pthread_setname_np(pthread_self(), name);
            if (blockDumpSignal) setDumpSignalBlocked(true);
            tid_ = currentThreadId();
            parkedInKnownFunction(this);
        });
        while (tid_.load() == 0) std::this_thread::yield();
    }
    ~ParkedThread() {
        send('q');
        thread_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    pid_t tid() const { return tid_.load(); }
    // Lets a blocked thread take the dump signal (a pending one is delivered at once).
    void unblock() {
        send('u');
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return unblocked_; });
    }

private:
    static void setDumpSignalBlocked(bool blocked) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, threadDumpSignal());
        pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
    }
    __attribute__((noinline)) static void parkedInKnownFunction(ParkedThread* self) {
        for (;;) {
            char c = 0;
            if (::read(self->fds_[0], &c, 1) != 1 || c == 'q') break;
            setDumpSignalBlocked(false);
            std::lock_guard lk(self->m_);
            self->unblocked_ = true;
            self->cv_.notify_all();
        }
        asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
    }
    void send(char c) { (void)!::write(fds_[1], &c, 1); }

    int fds_[2] = {-1, -1};
    std::atomic<pid_t> tid_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool unblocked_ = false;
    std::thread thread_;
};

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
    EXPECT_EQ(dump.unanswered(), 0u);
    size_t current = 0;
    for (const auto& t : dump.threads) {
        if (!t.isCurrent) {
            EXPECT_EQ(t.name, threadName(t.tid));  // the dumper has ended by now
        }
        EXPECT_FALSE(t.frames.empty()) << t.name;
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
    EXPECT_FALSE(parked->frames[0].image.empty());
    ASSERT_TRUE(parked->hasContext);
#if defined(__x86_64__)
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
    ThreadDumpOptions options;
    options.answerTimeoutSeconds = 0.2;

    const auto t0 = std::chrono::steady_clock::now();
    const auto dump = captureFromAnotherThread(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(dump.error.empty()) << dump.error;
    EXPECT_LT(seconds, 3.0);  // the bound plus symbolisation, never the release bound or a hang
    EXPECT_GE(dump.stoppedSeconds, 0.2);

    const ThreadSnapshot* silent = dump.find(blocked.tid());
    ASSERT_NE(silent, nullptr);
    EXPECT_FALSE(silent->answered);
    EXPECT_TRUE(silent->frames.empty());
    EXPECT_FALSE(silent->hasContext);
    EXPECT_EQ(dump.unanswered(), 1u);
    EXPECT_TRUE(hasFrame(*dump.find(free.tid()), "parkedInKnownFunction"));
    EXPECT_NE(formatThreadDump(dump).find("name:  sig-blocked\nThread "), std::string::npos);
    EXPECT_NE(formatThreadDump(dump).find(": did not answer within 0.20 s\n"), std::string::npos);

    // The signal still pending from that capture arrives once the thread unblocks it and finds
    // nothing to answer; the next capture gets the thread's stack.
    blocked.unblock();
    const auto again = captureFromAnotherThread(options);
    EXPECT_EQ(again.unanswered(), 0u) << formatThreadDump(again);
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
