/*
 * Creates one worker thread on first request and hands the same one to later callers.
 */
#include "app/Libraries/Extensions/NSThread+Easy.h"

#include <mutex>

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"

namespace quendle {

std::shared_ptr<platform::Thread> sharedThread() {
    static std::once_flag once;
    static std::shared_ptr<platform::Thread>* thread = nullptr;  // lives for the whole process
    std::call_once(once, [] {
        thread = new std::shared_ptr<platform::Thread>(platform::Thread::create(
            [] {
                platform::Thread::current()->setName("SharedThread");
                const auto loop = platform::Thread::current()->runLoop();
                // The port must be added before run(), since a loop with nothing to wait on would
                // return and end the thread.
                loop->addSource(platform::RunLoopSource::port(), platform::RunLoop::kDefaultMode);
                loop->run();
            },
            "SharedThread"));
        (*thread)->start();
    });
    // Concurrent first callers wait in call_once until the pointer is set.
    return *thread;
}

}  // namespace quendle
