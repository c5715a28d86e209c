// The record the stand-ins keep: each call of a facade, in order, with its arguments as texts and
// whether it ran on the main thread. Nothing is sent anywhere. Safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace standins {

struct Call {
    std::string name;  // "CrashReporter.installWithAppkey"
    std::vector<std::string> arguments;
    bool onMainThread = false;
};

void recordCall(std::string name, std::vector<std::string> arguments = {});
std::vector<Call> recordedCalls();
// The calls whose name begins with `prefix`, in order.
std::vector<Call> recordedCalls(const std::string& prefix);
void clearRecordedCalls();

}  // namespace standins
