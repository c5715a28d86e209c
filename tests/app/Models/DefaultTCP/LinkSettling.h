// Waiting for what linking to a simulated box starts, so that a test begins from a clean record.
#pragma once

#include "app/Models/Application/Quendle.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/boxcontrol/ControlServer.h"
#include "sim/boxcontrol/BoxState.h"

namespace quendle::testing {

// Waits (in real time, up to `timeout` for each step) until the phone's client information reached
// the box's Wi-Fi module, the device information (setting request 0) was answered and `box` holds
// the system version. The hub handles the link's state notifications after the fact and may ask
// for the device information a second time; replies are matched by request number, so a late
// answer to that request must not meet a test's own request 0: a short stretch lets such a second
// request come, and every request made by then is answered and taken. Returns whether all came.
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
    env.runUntil([] { return false; }, 0.2);  // a second request, if the hub makes one
    if (!env.runUntil(answered, timeout)) return false;
    env.runUntil([] { return false; }, 0.05);  // the last answer taken off the socket
    env.runPending();
    return true;
}

}  // namespace quendle::testing
