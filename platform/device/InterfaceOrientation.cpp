/*
 * Keeps the orientation in one atomic; the release store pairs with the acquire load, so readers
 * also see the setter's earlier writes.
 */
#include "platform/device/InterfaceOrientation.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<int64_t> gStatusBarOrientation{InterfaceOrientationPortrait};
}

int64_t statusBarOrientation() { return gStatusBarOrientation.load(std::memory_order_acquire); }

void setStatusBarOrientation(int64_t orientation) {
    gStatusBarOrientation.store(orientation, std::memory_order_release);
}

}  // namespace platform
