/*
 * Holds back settings requests so that one per request number is out at a time. send appends to
 * the number's deque and calls sendNext, which moves the first request still wanted into out_,
 * writes it and starts a timer. A reply ends in answered, the timer in giveUp; both clear the out_
 * entry and call sendNext again, which keeps the deque moving. The serial given at sending ties
 * each callback to its request, and callbacks hold the queue weakly.
 */
#include "app/Models/DefaultTCP/SettingsRequestQueue.h"

#include <utility>

#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "platform/runtime/DispatchQueue.h"

namespace quendle {

const std::shared_ptr<SettingsRequestQueue>& SettingsRequestQueue::shared() {
    static auto* queue = new std::shared_ptr<SettingsRequestQueue>(std::make_shared<SettingsRequestQueue>());
    return *queue;
}

std::shared_ptr<SettingsRequestQueue> SettingsRequestQueue::self() {
    return std::static_pointer_cast<SettingsRequestQueue>(shared_from_this());
}

size_t SettingsRequestQueue::pendingCount(DefaultTCPSettingType identifier) const {
    const auto waiting = waiting_.find(identifier);
    return (waiting == waiting_.end() ? 0 : waiting->second.size()) + out_.count(identifier);
}

void SettingsRequestQueue::send(const std::shared_ptr<DefaultTCPManager>& channel, DefaultTCPSettingType identifier,
                                const platform::Value& parameters, Completion completion,
                                const std::shared_ptr<void>& owner) {
    if (!channel || identifier == DefaultTCPSettingTypeNone) return;
    if (channel != channel_.lock()) {
        // A new channel (a new link): requests out on the earlier one are answered there, if at
        // all, and those still waiting for it have lost their way.
        setSettingsTCPManager(*this, nullptr);
        // The completions dropped here never run. serial_ keeps counting, so timers started for
        // these requests match nothing sent later.
        out_.clear();
        waiting_.clear();
        channel_ = channel;
    }
    waiting_[identifier].push_back({channel, parameters, std::move(completion), owner, 0});
    sendNext(identifier);
}

void SettingsRequestQueue::sendNext(DefaultTCPSettingType identifier) {
    if (out_.count(identifier)) return;
    auto found = waiting_.find(identifier);
    while (found != waiting_.end() && !found->second.empty()) {
        Request request = std::move(found->second.front());
        found->second.pop_front();
        const auto channel = request.channel.lock();
        // Nobody wants this one's answer any more, or its channel has gone: it is not sent.
        if (request.owner.expired() || !channel) continue;
        request.serial = ++serial_;
        const uint64_t serial = request.serial;
        const platform::Value parameters = request.parameters;
        // Recorded before the write, so that an answer finds its entry however soon it comes.
        out_[identifier] = std::move(request);
        std::weak_ptr<SettingsRequestQueue> weak = self();
        writeMessageForTarget(channel, self(), identifier, parameters,
                              [weak, identifier, serial](const std::optional<platform::Value>& reply) {
                                  if (auto me = weak.lock()) me->answered(identifier, serial, reply);
                              });
        // An answer does not cancel the timer. If serial 1 is answered after 20 seconds and serial
        // 2 then goes out, the timer of serial 1 still fires at 60, finds 2 in out_ and does
        // nothing.
        platform::DispatchQueue::main()->after(kAnswerLimit, [weak, identifier, serial] {
            if (auto me = weak.lock()) me->giveUp(identifier, serial);
        });
        break;
    }
    if (found != waiting_.end() && found->second.empty()) waiting_.erase(found);
}

void SettingsRequestQueue::answered(DefaultTCPSettingType identifier, uint64_t serial,
                                    const std::optional<platform::Value>& reply) {
    const auto found = out_.find(identifier);
    // The answer of a request given up on: nobody's.
    if (found == out_.end() || found->second.serial != serial) return;
    Request request = std::move(found->second);
    // The entry must go first, since sendNext returns while the number is in out_. The completion
    // runs last, so a send it makes for this number queues behind those already waiting.
    out_.erase(found);
    sendNext(identifier);
    if (request.owner.lock() && request.completion) request.completion(reply);
}

void SettingsRequestQueue::giveUp(DefaultTCPSettingType identifier, uint64_t serial) {
    const auto found = out_.find(identifier);
    if (found == out_.end() || found->second.serial != serial) return;
    // The request is dropped without running its completion.
    out_.erase(found);
    sendNext(identifier);
}

}  // namespace quendle
