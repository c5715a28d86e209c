// RateGate: a bound on how often something outside input asks for may happen. `burst` may happen at
// once, then one more each `interval` seconds of up-time (a token bucket on platform::Clock, so the
// virtual clock drives it in tests); `grant()` gives one back at once (a user's action, say).
//
// What the gate refuses is counted, and the refusals are told in few words: a refusal says whether
// to tell it (the first one, then at most one each `tellEvery` seconds) and how many went untold
// since the last one told, so that a flood of refusals costs a line now and then, not a line each.
// Not thread-safe: its owner keeps it on one thread or under its own lock.
#pragma once

#include <cstdint>

namespace platform {

class RateGate {
public:
    RateGate(double interval, unsigned burst, double tellEvery);

    struct Verdict {
        bool allowed = false;
        bool tell = false;     // a refusal to tell now
        uint64_t untold = 0;   // refusals since the last one told (this one not counted)
    };
    // Takes one when there is one.
    Verdict pass();
    // A refusal decided by the owner (not for the rate): counted and told as the gate's own.
    Verdict refuse();
    // One more may happen at once (up to `burst` waiting).
    void grant();
    // Refusals so far.
    uint64_t refused() const { return refused_; }

private:
    void refill(double now);

    double interval_;
    double burst_;
    double tellEvery_;
    double tokens_;
    double filledAt_ = -1;
    double toldAt_ = -1;
    uint64_t untold_ = 0;
    uint64_t refused_ = 0;
};

}  // namespace platform
