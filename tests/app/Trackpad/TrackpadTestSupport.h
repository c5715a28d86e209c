// Shared pieces of the trackpad tests: a delegate that records each key with its Clock time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Views/Trackpad/TrackpadInteractionView.h"
#include "platform/core/Clock.h"

namespace quendle::testing {

class KeyRecorder : public TrackpadInteractionViewDelegate {
public:
    struct Key {
        double time;  // Clock::uptime() when reported
        int64_t code;
        int64_t action;
    };
    // Passed on after recording (the screen, in the end-to-end tests).
    std::weak_ptr<TrackpadInteractionViewDelegate> next;
    std::vector<Key> keys;

    void trackpadInteractionView(TrackpadInteractionView& view, int64_t code, int64_t action) override {
        keys.push_back({platform::Clock::uptime(), code, action});
        if (auto n = next.lock()) n->trackpadInteractionView(view, code, action);
    }
    // "22/0 22/0 22/1"
    std::string texts() const {
        std::string out;
        for (const auto& k : keys)
            out += (out.empty() ? "" : " ") + std::to_string(k.code) + "/" + std::to_string(k.action);
        return out;
    }
    std::vector<double> timesOf(int64_t code, int64_t action) const {
        std::vector<double> out;
        for (const auto& k : keys)
            if (k.code == code && k.action == action) out.push_back(k.time);
        return out;
    }
};

}  // namespace quendle::testing
