// ProcessUsage: this process's CPU use and resident memory, from /proc.
//
// The phone platform reports each thread's instantaneous CPU share; Linux keeps only cumulative
// tick counts per thread (/proc/self/task/<tid>/stat), so the share here is the change of those
// counts since the previous call divided by the wall time between the calls. The first call has
// nothing to compare with and answers 0.
#pragma once

#include <cstdint>

namespace platform::ProcessUsage {

// Sum over the process's threads of their CPU percentage since the previous call (a thread that
// used a whole core counts 100); -1 when /proc cannot be read.
double cpuUsage();
// Resident set size in bytes; -1 when /proc cannot be read.
int64_t residentBytes();

}  // namespace platform::ProcessUsage
