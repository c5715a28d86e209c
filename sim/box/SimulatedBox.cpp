/*
 * Brings the box's parts up as one unit and takes them down again, around one shared context.
 * start() collects the parts the profile asks for, hands each the context and keeps in started_
 * those that came up; stop() walks that list backwards, then waits on the context's queue.
 * running_ makes a repeated start or stop do nothing.
 */
#include "sim/box/SimulatedBox.h"

#include <string_view>

#include "platform/runtime/DispatchQueue.h"

namespace sim {

SimulatedBox::SimulatedBox(BoxProfile profile)
    : context_(std::make_shared<BoxContext>(std::move(profile))),
      discovery_(std::make_shared<DiscoveryResponder>()),
      heartbeat_(std::make_shared<HeartbeatResponder>()),
      remoteControl_(std::make_shared<RemoteControlSink>()) {}

SimulatedBox::~SimulatedBox() { stop(); }

void SimulatedBox::attach(std::shared_ptr<BoxPart> part) { attached_.push_back(std::move(part)); }

bool SimulatedBox::start(platform::Error* error) {
    if (running_) return true;
    const BoxProfile profile = context_->profile();
    if (!isLoopbackHost(profile.host)) {
        if (error) {
            *error = platform::Error::withDescription("SimulatedBoxErrorDomain", 1,
                                                      "the box's address " + profile.host + " is not a loopback address");
        }
        return false;
    }
    std::vector<std::shared_ptr<BoxPart>> parts;
    if (profile.serveHeartbeat) parts.push_back(heartbeat_);
    if (profile.serveRemoteControl) parts.push_back(remoteControl_);
    parts.insert(parts.end(), attached_.begin(), attached_.end());
    if (profile.serveDiscovery) parts.push_back(discovery_);

    for (const auto& part : parts) {
        platform::Error failure;
        // A part joins started_ only once its start succeeds, so one that fails is not stopped
        // here and must itself release what it opened.
        if (!part->start(context_, &failure)) {
            if (error) {
                *error = platform::Error::withDescription(
                    "SimulatedBoxErrorDomain", 2,
                    std::string("cannot start the ") + part->name() + " part: " + failure.localizedDescription());
            }
            // stop() returns at once while running_ is false, so it is set first to let the parts
            // already started be closed.
            running_ = true;
            stop();
            return false;
        }
        started_.push_back(part);
    }
    running_ = true;
    // Read again because the first copy was taken before the parts started and may still hold port
    // 0.
    const BoxProfile bound = context_->profile();
    std::string ports;
    if (profile.serveDiscovery) ports += " discovery " + std::to_string(bound.discoveryPort);
    if (profile.serveHeartbeat) ports += " heartbeat " + std::to_string(bound.heartbeatPort);
    if (profile.serveRemoteControl) ports += " remote control " + std::to_string(bound.remoteControlPort);
    // An attached part has no switch in the profile, so it is found by the name it reports.
    for (const auto& part : started_)
        if (std::string_view(part->name()) == "control") ports += " control " + std::to_string(bound.controlPort);
    context_->log("serial " + bound.serialNumber + " up, ports:" + ports);
    return true;
}

void SimulatedBox::stop() {
    if (!running_) return;
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) (*it)->stop();
    started_.clear();
    running_ = false;
    // A callback that was already running finishes before the box's state goes away.
    context_->queue()->sync([] {});
}

}  // namespace sim
