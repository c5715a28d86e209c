/*
 * Keeps one process-wide list of calls behind a single mutex, so calls from different threads line
 * up in the order they take the lock, and readers receive copies.
 */
#include "sdk/standins/CallRecord.h"

#include <mutex>

#include "platform/runtime/Thread.h"

namespace standins {

namespace {

struct Record {
    std::mutex mutex;
    std::vector<Call> calls;
};

Record& record() {
    static auto* r = new Record();  // outlives exit: SDK calls may come from queues still running
    return *r;
}

}  // namespace

void recordCall(std::string name, std::vector<std::string> arguments) {
    // The thread is asked on the caller's own thread, before the lock is taken.
    Call call{std::move(name), std::move(arguments), platform::Thread::isMainThread()};
    std::lock_guard lock(record().mutex);
    record().calls.push_back(std::move(call));
}

std::vector<Call> recordedCalls() {
    std::lock_guard lock(record().mutex);
    return record().calls;
}

std::vector<Call> recordedCalls(const std::string& prefix) {
    std::vector<Call> out;
    // Filters the copy made by the other overload, so moving its elements leaves the record
    // intact.
    for (auto& call : recordedCalls())
        if (call.name.rfind(prefix, 0) == 0) out.push_back(std::move(call));
    return out;
}

void clearRecordedCalls() {
    std::lock_guard lock(record().mutex);
    record().calls.clear();
}

}  // namespace standins
