// SettingsRequestQueue: box requests whose answers belong to the request that asked for them.
//
// A settings reply names only its request number, and the request layer hands it to whatever waits
// under that number. A request still unanswered when its user lets it go (a screen that leaves), and
// the same request asked again when the user is back, could not tell their answers apart: the first
// request's late answer would be taken for the second's. Requests sent here go out one at a time
// per request number, in the order asked: the next one waits until the box has answered the one
// before it, so an answer always belongs to the one request that is out.
//
// Each request has an owner, held by its user. When the owner has gone (the user left, or gave up
// waiting) the request's answer is taken and dropped, and a request whose owner has gone before it
// went out is never sent. A request the box leaves unanswered for kAnswerLimit seconds is given up,
// so that one lost answer does not hold its number for ever; its answer, should it still come
// after that, can no longer be told from the next request's. A new control channel (a new link)
// gives up every request out on the old one.
//
// Main thread only; completions run there, as the request layer's do.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/DefaultTCP/SettingsTCPManager.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace quendle {

class SettingsRequestQueue : public platform::Object {
public:
    static constexpr double kAnswerLimit = 60.0;
    using Completion = SettingsTCPManager::Completion;

    static const std::shared_ptr<SettingsRequestQueue>& shared();

    // Sends the request on `channel` now, or once the number's earlier requests have their answers;
    // `completion` gets this request's answer (the reply JSON, or none) while `owner` lives. Without
    // a channel nothing is sent and the completion never runs.
    void send(const std::shared_ptr<DefaultTCPManager>& channel, DefaultTCPSettingType identifier,
              const platform::Value& parameters, Completion completion, const std::shared_ptr<void>& owner);

    // Requests of the number out or waiting (tests).
    size_t pendingCount(DefaultTCPSettingType identifier) const;

private:
    struct Request {
        std::weak_ptr<DefaultTCPManager> channel;  // the channel current when it was asked
        platform::Value parameters;
        Completion completion;
        std::weak_ptr<void> owner;
        uint64_t serial = 0;
    };
    std::shared_ptr<SettingsRequestQueue> self();
    // Sends the number's next request whose owner still lives, unless one is out.
    void sendNext(DefaultTCPSettingType identifier);
    void answered(DefaultTCPSettingType identifier, uint64_t serial, const std::optional<platform::Value>& reply);
    void giveUp(DefaultTCPSettingType identifier, uint64_t serial);

    std::map<DefaultTCPSettingType, std::deque<Request>> waiting_;
    std::map<DefaultTCPSettingType, Request> out_;
    std::weak_ptr<DefaultTCPManager> channel_;  // the channel of the requests out
    uint64_t serial_ = 0;
};

}  // namespace quendle
