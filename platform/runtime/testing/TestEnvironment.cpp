#include "platform/runtime/testing/TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"

namespace platform::testing {

struct TestEnvironment::Impl {
    Options options;
    std::shared_ptr<VirtualClock> clock;
    double startUptime = 0;
};

TestEnvironment::TestEnvironment() : TestEnvironment(Options{}) {}

TestEnvironment::TestEnvironment(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    if (!Thread::adoptMainRole()) {
        std::fprintf(stderr, "TestEnvironment: another live thread holds the main role\n");
        std::abort();
    }
    if (options.virtualClock) impl_->clock = VirtualClock::install(options.clock);
    impl_->startUptime = Clock::uptime();
}

TestEnvironment::~TestEnvironment() {
    // Let work still in flight finish, and run what it left for the main thread, so that it does
    // not spill into the next test.
    runPending();
    if (impl_->clock) impl_->clock->uninstall();
    Thread::releaseMainRole();
}

VirtualClock& TestEnvironment::clock() {
    if (!impl_->clock) {
        std::fprintf(stderr, "TestEnvironment::clock: this environment runs on the real clock\n");
        std::abort();
    }
    return *impl_->clock;
}

bool TestEnvironment::isVirtual() const {
    return impl_->clock != nullptr;
}

void TestEnvironment::advance(double seconds) {
    clock().advance(seconds);
}

void TestEnvironment::runPending() {
    if (impl_->clock) {
        impl_->clock->settle();
        return;
    }
    // Real clock: run the main loop until an iteration finds nothing to do.
    auto loop = RunLoop::main();
    for (int i = 0; i < 10000; ++i) {
        if (loop->runForRealTime(0) != RunLoop::RunResult::HandledSource) break;
    }
}

bool TestEnvironment::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(timeoutSeconds));
    auto loop = RunLoop::main();
    for (;;) {
        if (condition()) return true;
        const double remaining = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
        if (remaining <= 0) return condition();
        // Short slices: the condition may be made true by threads that do not wake the main loop.
        loop->runForRealTime(std::min(remaining, 0.005));
    }
}

double TestEnvironment::elapsed() const {
    return Clock::uptime() - impl_->startUptime;
}

}  // namespace platform::testing
