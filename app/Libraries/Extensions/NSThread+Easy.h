// NSThread(Easy): the process-wide shared worker thread "SharedThread". Its run loop runs for ever
// (a port keeps it alive in the default mode); callers schedule timers and work on it, which run
// one at a time in the order of their timers and posts.
#pragma once

#include <memory>

namespace platform {
class Thread;
}

namespace quendle {

// Made and started on the first call (exactly once, also under concurrent first calls).
std::shared_ptr<platform::Thread> sharedThread();

}  // namespace quendle
