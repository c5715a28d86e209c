// Work a page does for a given CPU time of its process, however busy the machine is: a loop
// bounded by the page's clock (Date.now) gets less CPU time on a loaded machine, so a page that is
// meant to cost, say, three quarters of its budget each turn counts rounds of `spin` instead, as
// many as that CPU time buys on this machine. The page defines `spin` (kSpinFunction); the test
// measures the rounds with the page process's CPU clock.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Sanitizer.h"

namespace testsupport {

// Where a busy page's spin aims, as a share of its budget: between the half that counts as busy and
// the whole that stops its scripts. Under a sanitizer a round in a timer's turn can cost half what
// it did in the measure or twice it, in either direction between runs (a ThreadSanitizer build on a
// loaded machine measured 0.16 s and then spent 0.09 s a tick). There a page's end by its whole
// budget is as good as its end for being busy (ended either way), so the spin aims past the whole:
// at half the measure a tick still takes more than half the budget, and at more it stops the page.
inline constexpr bool kSpinIsExact = kSanitizer == Sanitizer::None;
inline constexpr double kSpinAim = kSpinIsExact ? 0.7 : 1.25;

inline constexpr const char* kSpinFunction =
    "function spin(n) { var x = 0; for (var i = 0; i < n; i++) x = (x * 31 + i) % 1000003; return x; }";

// The CPU time of process `pid` in all its threads, in seconds; a negative value when unreadable.
inline double processCPUSeconds(pid_t pid) {
    clockid_t clock{};
    timespec now{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The rounds of `spin` that cost `seconds` of CPU time in the page process `pid`, where `evaluate`
// runs a script in that page and waits for its answer. Each measuring script costs at most
// `stepSeconds`: keep it well within the page's budget and under a quarter of its answer wait (a
// page that spends that much and answers late, as on a loaded machine, is ended). The median of
// five measures counts: a round's CPU time swings with what else the processors run (a busy
// sibling of a core slows it by half), and the middle of a spread sits best between the bounds a
// caller aims between.
inline long spinRoundsFor(pid_t pid, const std::function<std::string(const std::string&)>& evaluate, double seconds,
                          double stepSeconds = 0.005) {
    long rounds = 1000;
    double perRound = 0;
    for (int attempt = 0; attempt < 20 && perRound == 0; ++attempt) {
        std::vector<double> measures;
        for (int measure = 0; measure < 5; ++measure) {
            const double before = processCPUSeconds(pid);
            evaluate("spin(" + std::to_string(rounds) + ")");
            const double after = processCPUSeconds(pid);
            if (before < 0 || after < 0) return 0;
            measures.push_back(after - before);
        }
        std::sort(measures.begin(), measures.end());
        const double median = measures[measures.size() / 2];
        if (median >= stepSeconds / 2) perRound = median / static_cast<double>(rounds);
        else rounds *= 2;
    }
    return perRound > 0 ? static_cast<long>(seconds / perRound) : 0;
}

}  // namespace testsupport
