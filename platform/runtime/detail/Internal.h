// Internal links between the parts of platform_runtime. Not for use outside platform/runtime.
#pragma once

#include <functional>

namespace platform::runtime_detail {

// The main queue, as the main run loop serves it.
bool mainQueueHasItems();
// Runs the blocks present on the main queue now (not those added meanwhile). Returns whether any ran.
bool drainMainQueueBatch();
// Wakes the main run loop because the main queue has work.
void mainQueueDidReceiveWork();

// Shared pool of worker threads behind the global queues. `priority` 0 (high) .. 3 (background).
void submitToPool(int priority, std::function<void()> task);

}  // namespace platform::runtime_detail
