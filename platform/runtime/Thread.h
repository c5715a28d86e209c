// Thread: named threads with thread-local storage and the main-thread role.
//
// The main role: one thread of the process is "the main thread". The application's `main` adopts
// the role before it runs the main run loop; in tests the test thread adopts it (TestEnvironment
// does). The main queue and the main run loop are served by whichever thread holds the role.
//
// A Thread object runs its body once on a new OS thread after `start()`. Any thread — also one
// the platform did not start — gets a Thread object from `current()`, which carries its name, its
// dictionary (thread-local storage) and its run loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/runtime/RunLoop.h"

namespace platform {

class Thread : public Object {
public:
    using Body = std::function<void()>;

    // A thread that will run `body` once started.
    static std::shared_ptr<Thread> create(Body body, std::string name = {});
    // Creates and starts.
    static std::shared_ptr<Thread> detach(Body body, std::string name = {});

    // The calling thread's object (made on first use for threads started elsewhere).
    static std::shared_ptr<Thread> current();
    // The thread holding the main role (nullptr when no thread has adopted it).
    static std::shared_ptr<Thread> mainThread();
    static bool isMainThread();
    // Makes the calling thread the main thread. Returns false if another live thread holds the role.
    static bool adoptMainRole();
    // Gives the role up (the calling thread must hold it).
    static void releaseMainRole();

    // Sleeps on platform::Clock (virtual in tests).
    static void sleepFor(double seconds);
    static void sleepUntil(Date date);

    ~Thread() override;

    void start();
    // Sets the cancelled flag; the body is expected to check `isCancelled()` and return.
    void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // Waits (without counting as busy for the virtual clock) until the body has returned.
    void join();

    std::string name() const;
    // Also names the OS thread (first 15 bytes) when called on the thread itself or before start.
    void setName(std::string name);

    // Thread-local storage: a dictionary owned by the thread. Use only on the thread itself.
    Value::Dictionary& threadDictionary();

    // This thread's run loop (made on first use).
    std::shared_ptr<RunLoop> runLoop();

    // Runs `block` on this thread's run loop (posted work in `modes`); with `waitUntilDone` the
    // caller waits for it (inline when the caller is this thread).
    void perform(std::function<void()> block, bool waitUntilDone = false,
                 std::vector<RunLoop::Mode> modes = {RunLoop::kCommonModes});

    std::string description() const override;

    struct Impl;
    explicit Thread(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
