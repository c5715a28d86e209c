/*
 * Passes each codec log line to one process-wide handler, or formats it for standard error when
 * none is installed. Installing and logging share the handler slot under one mutex, which is held
 * just long enough to swap or copy the pointer.
 */
#include "app/Libraries/Wire/WireLog.h"
#include "platform/core/NeverDestroyed.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace quendle::wire {
namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const WireLogHandler>& handlerSlot() {
    // Never destroyed: worker threads log while the process may be exiting.
    static platform::NeverDestroyed<std::shared_ptr<const WireLogHandler>> slot;
    return slot.value;
}

const char* levelName(WireLogLevel level) {
    switch (level) {
        case WireLogLevel::error: return "Error";
        case WireLogLevel::warning: return "Waring";
        case WireLogLevel::info: return "Info";
    }
    return "";
}

}  // namespace

void setWireLogHandler(WireLogHandler handler) {
    std::shared_ptr<const WireLogHandler> next;
    // An empty function leaves next null, and a null slot is what selects standard error.
    if (handler) next = std::make_shared<const WireLogHandler>(std::move(handler));
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(next);
}

void wireLog(WireLogArea area, WireLogLevel level, std::string_view function, long line,
             std::string_view message) {
    // This reference keeps the handler alive if another thread replaces it during the call.
    // Calling it after the lock is released lets a handler log or install another one without
    // deadlocking.
    std::shared_ptr<const WireLogHandler> handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    if (handler) {
        (*handler)(area, level, function, line, message);
        return;
    }
    const std::string text = std::string(area == WireLogArea::link ? "link " : "control ") +
                             levelName(level) + " | " + std::string(function) + " [LINE " +
                             std::to_string(line) + "] " + std::string(message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quendle::wire
