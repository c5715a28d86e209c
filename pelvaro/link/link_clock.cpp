/*
 * Converts the system's monotonic and wall clocks to microseconds, keeping no state between calls.
 */
#include "pelvaro/link/link_clock.h"

#include <sys/time.h>
#include <time.h>

int64_t pelvaro_mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t pelvaro_stamp_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // The cast keeps the value modulo 2^32, so the stamp wraps about every 71.6 minutes.
    return static_cast<uint32_t>(uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec));
}
