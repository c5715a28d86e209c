// SimulatedBox: one television box on loopback, as the phone sees it on the network.
//
// Owns the discovery responder, the heartbeat responder and the remote-control sink (each can be
// switched off in the profile) and any further parts attached before `start` (the control server).
// Parts start in this order: heartbeat, remote control, attached parts, discovery last — the box
// announces itself only once everything it announces is listening. Every socket callback runs on
// the box's own serial queue, so a test thread that pumps the main run loop (or one that does not)
// sees the box answer either way; scripted delays run on platform::Clock (virtual in tests).
//
//     sim::BoxProfile profile;
//     profile.discoveryPort = 0;                      // tests: ephemeral ports
//     profile.remoteControlPort = 0;
//     sim::SimulatedBox box(profile);
//     ASSERT_TRUE(box.start());
//     // the phone broadcasts to 127.255.255.255:box.profile().discoveryPort ...
//     sim::HeartbeatScript script;
//     script.appInfor = appObject;                    // {"id": 7, "name": ..., "mode": 2, "type": 1}
//     box.heartbeat().setScript(script);
//     sim::link::ReplyFaults silence;
//     silence.silent = true;
//     box.heartbeat().setFaults(silence);
//     env.runUntil([&] { return box.recorder().countReceived(sim::link::kDisconnect) == 1; });
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "sim/box/BoxContext.h"
#include "sim/box/BoxProfile.h"
#include "sim/box/DiscoveryResponder.h"
#include "sim/box/HeartbeatResponder.h"
#include "sim/box/RemoteControlSink.h"

namespace sim {

class SimulatedBox {
public:
    explicit SimulatedBox(BoxProfile profile = {});
    ~SimulatedBox();
    SimulatedBox(const SimulatedBox&) = delete;
    SimulatedBox& operator=(const SimulatedBox&) = delete;

    // `attach`, `start` and `stop` belong to the thread that owns the box; everything else may be
    // called from any thread.

    // Adds a part that starts and stops with the box (before `start`).
    void attach(std::shared_ptr<BoxPart> part);

    // Opens every part. On failure the parts already started are stopped again and `error` says
    // which part failed and why. The profile's host must be a loopback address.
    bool start(platform::Error* error = nullptr);
    // Closes every part (in the reverse order) and waits for callbacks already running on the box's
    // queue. The record is kept. Safe to call twice.
    void stop();
    bool isRunning() const { return running_; }

    // The profile, with the ports actually bound once started.
    BoxProfile profile() const { return context_->profile(); }
    // Changes identity fields while running (the next discovery reply tells them); ports and host
    // only take effect at the next start.
    void updateProfile(const std::function<void(BoxProfile&)>& change) { context_->updateProfile(change); }

    DiscoveryResponder& discovery() { return *discovery_; }
    HeartbeatResponder& heartbeat() { return *heartbeat_; }
    RemoteControlSink& remoteControl() { return *remoteControl_; }

    BoxRecorder& recorder() { return context_->recorder(); }
    const std::shared_ptr<BoxContext>& context() const { return context_; }
    void setLogger(std::function<void(const std::string&)> logger, bool verbose = false) {
        context_->setLogger(std::move(logger), verbose);
    }

private:
    std::shared_ptr<BoxContext> context_;
    std::shared_ptr<DiscoveryResponder> discovery_;
    std::shared_ptr<HeartbeatResponder> heartbeat_;
    std::shared_ptr<RemoteControlSink> remoteControl_;
    std::vector<std::shared_ptr<BoxPart>> attached_;
    std::vector<std::shared_ptr<BoxPart>> started_;
    std::atomic<bool> running_{false};
};

}  // namespace sim
