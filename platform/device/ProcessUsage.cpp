/*
 * Turns the kernel's cumulative tick counts per thread into a CPU percentage, and reads resident
 * memory. cpuUsage gathers the counts of the current threads, compares them under the lock with
 * those kept from the previous call, then stores the new counts and time. That baseline belongs to
 * the whole process, so a call from one place shortens the interval the next caller measures.
 */
#include "platform/device/ProcessUsage.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace platform::ProcessUsage {

namespace {

// utime + stime of one thread, in clock ticks; -1 when unreadable.
long long threadTicks(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char buffer[1024];
    // Reads one byte less than the buffer holds, leaving room for the terminator that strrchr and
    // sscanf need.
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (!p) return -1;
    ++p;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime(14) stime(15).
    if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return static_cast<long long>(utime + stime);
}

std::mutex gMutex;
std::map<std::string, long long> gLastTicks;
double gLastWall = -1;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double cpuUsage() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    std::map<std::string, long long> ticks;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const long long t = threadTicks(std::string("/proc/self/task/") + entry->d_name + "/stat");
        // A thread can end between readdir and the read of its stat file; it is then left out.
        if (t >= 0) ticks[entry->d_name] = t;
    }
    closedir(dir);
    std::lock_guard lock(gMutex);
    const double now = wallSeconds();
    double percent = 0;
    if (gLastWall >= 0 && now > gLastWall) {
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        long long used = 0;
        for (const auto& [tid, t] : ticks) {
            auto it = gLastTicks.find(tid);
            // A thread absent from the previous call counts from zero, so all its ticks fall into
            // this interval.
            used += t - (it == gLastTicks.end() ? 0 : it->second);
        }
        // At 100 ticks per second, 150 ticks over 3 seconds give 150 / 100 / 3 * 100 = 50.
        if (used > 0 && hz > 0) percent = static_cast<double>(used) / hz / (now - gLastWall) * 100.0;
    }
    gLastTicks = std::move(ticks);
    gLastWall = now;
    return percent;
}

int64_t residentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (n != 2) return -1;
    // statm counts in pages, hence the page size.
    return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace platform::ProcessUsage
