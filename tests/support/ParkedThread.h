// A named thread parked in a function of a known name, `parkedInKnownFunction` (in a
// condition-variable wait, where every build, also one with the thread sanitizer, takes signals at
// once), until it goes. With `blockDumpSignal` it keeps the thread dump's signal blocked until
// `unblock()`. For tests of thread dumps: its stack shows that function.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/diagnostics/ThreadDump.h"

namespace testsupport {

class ParkedThread {
public:
    explicit ParkedThread(const char* name, bool blockDumpSignal = false) {
        thread_ = std::thread([this, name, blockDumpSignal] {
            pthread_setname_np(pthread_self(), name);
            if (blockDumpSignal) setDumpSignalBlocked(true);
            parkedInKnownFunction(this);
        });
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return tid_ != 0; });
    }
    ~ParkedThread() {
        command('q');
        thread_.join();
    }
    pid_t tid() {
        std::lock_guard lk(m_);
        return tid_;
    }
    // Lets a blocked thread take the dump signal (a pending one is delivered at once).
    void unblock() {
        command('u');
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return command_ == 0; });
    }

private:
    static void setDumpSignalBlocked(bool blocked) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, platform::diagnostics::threadDumpSignal());
        pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
    }
    __attribute__((noinline)) static void parkedInKnownFunction(ParkedThread* self) {
        std::unique_lock lk(self->m_);
        self->tid_ = platform::diagnostics::currentThreadId();
        self->cv_.notify_all();
        for (;;) {
            self->cv_.wait(lk, [&] { return self->command_ != 0; });
            if (self->command_ == 'q') break;
            setDumpSignalBlocked(false);
            self->command_ = 0;
            self->cv_.notify_all();
        }
        asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
    }
    void command(char c) {
        std::lock_guard lk(m_);
        command_ = c;
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    pid_t tid_ = 0;
    char command_ = 0;
    std::thread thread_;
};

}  // namespace testsupport
