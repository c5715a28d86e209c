#include "codec/hyx/HyxLog.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace analyticskpf {
namespace {

std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const HyxLogHandler>& handlerSlot() {
    static std::shared_ptr<const HyxLogHandler> slot;
    return slot;
}

}  // namespace

void setHyxLogHandler(HyxLogHandler handler) {
    auto fresh = handler ? std::make_shared<const HyxLogHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(handlerMutex());
    handlerSlot() = std::move(fresh);
}

void hyxLog(std::string_view line) {
    std::shared_ptr<const HyxLogHandler> handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = handlerSlot();
    }
    // Called outside the lock so that a handler may log through code that logs here again.
    if (handler) {
        (*handler)(line);
    } else {
        // One write with its line end: another thread's line cannot fall between the two.
        std::cerr << (std::string(line) + '\n');
    }
}

}  // namespace analyticskpf
