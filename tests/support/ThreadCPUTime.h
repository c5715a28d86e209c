// The CPU time the calling thread has used: a measure of work that a busy machine does not
// stretch, as it stretches the real time the same work takes (a process given a third of a
// processor takes three times as long by the clock on the wall, and no more CPU time).
#pragma once

#include <time.h>

namespace testsupport {

// Seconds of CPU time of the calling thread.
inline double threadCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace testsupport
