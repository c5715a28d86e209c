/*
 * Limits events with a token bucket that needs no timer, since elapsed up-time becomes tokens when
 * pass or grant is called. A refusal in pass goes through refuse, which owners also call directly,
 * so both kinds share one count and one telling interval.
 */
#include "platform/core/RateGate.h"

#include <algorithm>

#include "platform/core/Clock.h"

namespace platform {

RateGate::RateGate(double interval, unsigned burst, double tellEvery)
    : interval_(interval > 0 ? interval : 0), burst_(std::max(1u, burst)), tellEvery_(tellEvery), tokens_(burst_) {}

void RateGate::refill(double now) {
    // Fractions are kept: with an interval of 2, 3 seconds add 1.5 tokens.
    if (filledAt_ >= 0 && interval_ > 0 && now > filledAt_)
        tokens_ = std::min(burst_, tokens_ + (now - filledAt_) / interval_);
    else if (interval_ <= 0)
        tokens_ = burst_;
    filledAt_ = now;
}

RateGate::Verdict RateGate::pass() {
    refill(Clock::uptime());
    if (tokens_ < 1) return refuse();
    tokens_ -= 1;
    Verdict verdict;
    verdict.allowed = true;
    return verdict;
}

RateGate::Verdict RateGate::refuse() {
    const double now = Clock::uptime();
    Verdict verdict;
    ++refused_;
    if (toldAt_ < 0 || now - toldAt_ >= tellEvery_) {
        verdict.tell = true;
        verdict.untold = untold_;
        untold_ = 0;
        toldAt_ = now;
    } else {
        ++untold_;
    }
    return verdict;
}

void RateGate::grant() {
    refill(Clock::uptime());
    tokens_ = std::min(burst_, tokens_ + 1);
}

}  // namespace platform
