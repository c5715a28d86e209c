#include "platform/runtime/Thread.h"

#include <pthread.h>

#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/detail/Activity.h"
#include "platform/runtime/AlternateSignalStack.h"

namespace platform {

struct Thread::Impl {
    mutable std::mutex m;
    std::string name;
    Body body;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> executing{false};
    std::atomic<bool> finished{false};
    std::vector<std::shared_ptr<detail::Parker>> joiners;
    std::shared_ptr<RunLoop> runLoop;
    Value::Dictionary dictionary;
    pthread_t handle{};
    bool hasHandle = false;
    int number = 0;
};

namespace {

thread_local std::shared_ptr<Thread> tlThread;
std::atomic<int> gThreadNumbers{2};  // 1 is how the main thread describes itself

std::mutex gMainMutex;
std::shared_ptr<Thread> gMainThreadObject;

void applyOsName(const std::string& name) {
    // The kernel keeps 15 bytes of a thread's name.
    std::string shortName = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace

Thread::Thread(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->number = gThreadNumbers++;
}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::create(Body body, std::string name) {
    auto impl = std::make_shared<Impl>();
    impl->body = std::move(body);
    impl->name = std::move(name);
    return std::make_shared<Thread>(impl);
}

std::shared_ptr<Thread> Thread::detach(Body body, std::string name) {
    auto t = create(std::move(body), std::move(name));
    t->start();
    return t;
}

std::shared_ptr<Thread> Thread::current() {
    if (!tlThread) {
        // A thread the platform did not start: give it an object of its own.
        auto impl = std::make_shared<Impl>();
        impl->started = true;
        impl->executing = true;
        impl->handle = pthread_self();
        impl->hasHandle = true;
        char buf[32] = {};
        if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) impl->name = buf;
        tlThread = std::make_shared<Thread>(impl);
    }
    return tlThread;
}

std::shared_ptr<Thread> Thread::mainThread() {
    std::lock_guard lk(gMainMutex);
    return gMainThreadObject;
}

bool Thread::isMainThread() {
    return detail::isMainThread();
}

bool Thread::adoptMainRole() {
    auto self = current();
    {
        std::lock_guard lk(gMainMutex);
        if (gMainThreadObject && gMainThreadObject != self && !gMainThreadObject->isFinished()) return false;
        gMainThreadObject = self;
    }
    detail::setMainThread(true);
    // The main thread is a platform thread too: a fault handler must be able to run when its own
    // stack overflows.
    ensureAlternateSignalStack();
    // Make sure the main run loop exists, so that it serves the main queue from now on.
    RunLoop::main();
    return true;
}

void Thread::releaseMainRole() {
    if (!detail::isMainThread()) return;
    detail::setMainThread(false);
    std::lock_guard lk(gMainMutex);
    gMainThreadObject.reset();
}

void Thread::sleepFor(double seconds) {
    if (!(seconds > 0)) return;
    detail::Parker::create()->park(Clock::uptimeAfter(seconds));
}

void Thread::sleepUntil(Date date) {
    const double deadline = Clock::uptimeForDate(date);
    if (deadline <= Clock::uptime()) return;
    detail::Parker::create()->park(deadline);
}

void Thread::start() {
    if (impl_->started.exchange(true)) return;
    auto self = std::static_pointer_cast<Thread>(shared_from_this());
    // A new thread counts as busy for the virtual clock until it first waits in a platform wait
    // (or ends), so that its first steps happen at the time it was started.
    detail::activityAdd(1);
    std::thread([self] {
        ensureAlternateSignalStack();
        detail::threadHoldUnit();
        tlThread = self;
        auto& impl = *self->impl_;
        {
            std::lock_guard lk(impl.m);
            impl.handle = pthread_self();
            impl.hasHandle = true;
            if (!impl.name.empty()) applyOsName(impl.name);
        }
        impl.executing = true;
        if (impl.body) impl.body();
        impl.executing = false;
        // Whatever this thread still holds for the virtual clock ends with it.
        detail::threadReleaseAll();
        std::vector<std::shared_ptr<detail::Parker>> joiners;
        std::shared_ptr<RunLoop> loop;
        {
            std::lock_guard lk(impl.m);
            impl.finished = true;
            impl.body = nullptr;
            joiners.swap(impl.joiners);
            loop.swap(impl.runLoop);  // work still posted to it can never run now
        }
        loop.reset();
        for (auto& j : joiners) j->unpark();
        tlThread.reset();
    }).detach();
}

void Thread::cancel() {
    impl_->cancelled = true;
}
bool Thread::isCancelled() const {
    return impl_->cancelled.load();
}
bool Thread::isExecuting() const {
    return impl_->executing.load();
}
bool Thread::isFinished() const {
    return impl_->finished.load();
}

void Thread::join() {
    if (tlThread.get() == this) return;  // a thread cannot wait for itself
    std::shared_ptr<detail::Parker> parker;
    {
        std::lock_guard lk(impl_->m);
        if (impl_->finished || !impl_->started) return;
        parker = detail::Parker::create();
        impl_->joiners.push_back(parker);
    }
    parker->park(std::numeric_limits<double>::infinity());
}

std::string Thread::name() const {
    std::lock_guard lk(impl_->m);
    return impl_->name;
}

void Thread::setName(std::string name) {
    std::lock_guard lk(impl_->m);
    impl_->name = std::move(name);
    if (tlThread.get() == this) applyOsName(impl_->name);
}

Value::Dictionary& Thread::threadDictionary() {
    return impl_->dictionary;
}

std::shared_ptr<RunLoop> Thread::runLoop() {
    {
        std::lock_guard lk(gMainMutex);
        if (gMainThreadObject.get() == this) return RunLoop::main();
    }
    std::lock_guard lk(impl_->m);
    if (!impl_->runLoop) impl_->runLoop = std::make_shared<RunLoop>(false);
    return impl_->runLoop;
}

void Thread::perform(std::function<void()> block, bool waitUntilDone, std::vector<RunLoop::Mode> modes) {
    if (!block) return;
    if (waitUntilDone && tlThread.get() == this) {
        block();
        return;
    }
    auto loop = runLoop();
    if (!waitUntilDone) {
        loop->perform(std::move(block), std::move(modes));
        return;
    }
    auto parker = detail::Parker::create();
    loop->perform(
        [block = std::move(block), parker] {
            block();
            parker->unpark();
        },
        std::move(modes));
    parker->park(std::numeric_limits<double>::infinity());
}

std::string Thread::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    const std::string n = name();
    const bool isMain = mainThread().get() == this;
    return std::string("<Thread: ") + address + ">{number = " + std::to_string(isMain ? 1 : impl_->number) +
           ", name = " + (isMain ? "main" : (n.empty() ? "(null)" : n)) + "}";
}

}  // namespace platform
