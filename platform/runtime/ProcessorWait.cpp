/*
 * Measures how long a thread has waited for a processor, and its wall time less that wait. The
 * object keeps both readings from its construction and subtracts them later, so seconds() must be
 * called on the thread that created it.
 */
#include "platform/runtime/ProcessorWait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace platform {

double secondsWaitingForProcessor(pid_t tid) {
    if (tid == 0) tid = static_cast<pid_t>(::syscall(SYS_gettid));
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "re");
    if (!file) return -1;
    unsigned long long ran = 0, waited = 0;
    const int read = std::fscanf(file, "%llu %llu", &ran, &waited);
    std::fclose(file);
    // The second field is in nanoseconds: 2500000000 gives 2.5 seconds.
    return read == 2 ? static_cast<double>(waited) / 1e9 : -1;
}

namespace {
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

TimeLessProcessorWait::TimeLessProcessorWait() : startWall_(wallSeconds()), startWaited_(secondsWaitingForProcessor()) {}

double TimeLessProcessorWait::seconds() const {
    const double wall = wallSeconds() - startWall_;
    const double waited = secondsWaitingForProcessor();
    // Without statistics the plain wall time is returned.
    if (startWaited_ < 0 || waited < 0) return std::max(wall, 0.0);
    // For 5 seconds of wall time with 2 spent waiting, the result is 3. The clamp absorbs the
    // small gap between the two readings.
    return std::clamp(wall - (waited - startWaited_), 0.0, std::max(wall, 0.0));
}

}  // namespace platform
