// Waiting for what travels between the phone's control channel and a simulated box, by frame
// counts rather than by fixed stretches of real time, and for what linking to the box starts, so
// that a test begins from a clean record.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/boxcontrol/BoxState.h"
#include "sim/boxcontrol/ControlServer.h"

namespace quendle::testing {

// The frames on their way between one control channel and the box: the phone's requests the box
// has not read yet, and the box's answers the channel has not handed to its delegates yet (whose
// completions then wait on the main queue). Each is frames written less frames taken, against a
// baseline: frames that never arrive (refused by a reader, written to a connection that was dropped
// or to a channel that was replaced) would keep a wait going, so after its limit the difference
// found becomes the baseline.
class ControlFrames {
public:
    struct Gap {
        std::function<ptrdiff_t()> behind;
        ptrdiff_t baseline = 0;
        bool open() const { return behind() > baseline; }
    };

    explicit ControlFrames(const sim::ControlServer& control, std::weak_ptr<DefaultTCPManager> channel = {})
        : channel(std::move(channel)), control_(control) {}
    ControlFrames(const ControlFrames&) = delete;
    ControlFrames& operator=(const ControlFrames&) = delete;

    // Waits for both gaps to close and takes what is left as the baseline.
    void rebase(platform::testing::TestEnvironment& env, double timeout = 2.0) {
        for (Gap* gap : {&requests, &answers}) {
            env.runUntil([&] { return gap->behind() <= 0; }, timeout);
            gap->baseline = gap->behind();
        }
    }
    // Waits until the other side has taken what one side wrote.
    void waitFor(platform::testing::TestEnvironment& env, Gap& gap, double timeout = 2.0) {
        if (!env.runUntil([&] { return !gap.open(); }, timeout)) gap.baseline = gap.behind();
    }
    bool inFlight() const { return requests.open() || answers.open(); }

    // Lets every request written so far reach the box and `answered` hold (its answers written),
    // lets those answers reach the channel's delegates and their completions run, and so on for
    // the requests those completions send. Time stands still.
    void settle(platform::testing::TestEnvironment& env, const std::function<bool()>& answered,
                double timeout = 2.0) {
        // The phone's queued work runs first, its requests' writes among it: a request still on the
        // phone's queues would count neither as written nor as taken.
        env.runPending();
        for (int round = 0; round == 0 || (round < 10 && inFlight()); ++round) {
            waitFor(env, requests, timeout);
            env.runUntil(answered, timeout);
            waitFor(env, answers, timeout);
            env.runPending();
        }
    }

    Gap requests{[this] {
        return static_cast<ptrdiff_t>(channelCount(&DefaultTCPManager::framesWritten)) -
               static_cast<ptrdiff_t>(control_.receivedFrameCount());
    }};
    Gap answers{[this] {
        return static_cast<ptrdiff_t>(control_.sentFrameCount()) -
               static_cast<ptrdiff_t>(channelCount(&DefaultTCPManager::framesDelivered));
    }};
    std::weak_ptr<DefaultTCPManager> channel;  // the channel followed

private:
    size_t channelCount(size_t (DefaultTCPManager::*count)() const) const {
        const auto followed = channel.lock();
        return followed ? (*followed.*count)() : 0;
    }

    const sim::ControlServer& control_;
};

// Waits (in real time, up to `timeout` for each step) until the phone's client information reached
// the box's Wi-Fi module, the device information (setting request 0) was answered and `box` holds
// the system version; then until every frame the hub's control channel wrote was read and answered
// and every answer was taken. The hub handles the link's state notifications after the fact and may
// ask for the device information a second time; replies are matched by request number, so a late
// answer to that request must not meet a test's own request 0. The hub's handlers have all run once
// the phone is quiet, so their second request, if any, is written by then and counted. Returns
// whether all came. The server and the channel are the first of their test: counting starts at 0.
inline bool waitForLinkingToSettle(platform::testing::TestEnvironment& env, const sim::ControlServer& control,
                                   const Quendle& box, double timeout = 10.0) {
    const auto answered = [&] { return control.sent("SETTING").size() >= control.settingRequests().size(); };
    const bool started = env.runUntil(
        [&] {
            const auto requests = control.settingRequests();
            return !control.received(sim::kWifiModule).empty() && !requests.empty() && requests[0].number == 0 &&
                   answered() && !box.systemVersion().value_or("").empty();
        },
        timeout);
    if (!started) return false;
    ControlFrames frames(control, ApplicationManager::sharedManager()->defaultTCPManager());
    frames.settle(env, answered, timeout);
    return answered() && !frames.inFlight();
}

}  // namespace quendle::testing
