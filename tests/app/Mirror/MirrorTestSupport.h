// What the mirror tests share: a recorder standing in for the remote-control channel, and the
// notifications of the mirrored screen's overlays as they were posted.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "platform/core/Clock.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle::testing {

// Lets the mirror tests look back at what the code under test sent and posted. RecordingSender
// takes the place of the packet sender and sorts messages by their dynamic type into touches,
// status values and a keep-awake count, with each touch message kept as a SentTouch.
// NotificationValues does the same for one integer key of a named notification. Both guard their
// records with a mutex and hand out copies, so a test can keep a result after clear().
struct SentTouch {
    int64_t type = 0;
    std::vector<QuendleTouchValues> touches;
    // The slot of the touch marked current (-1: none).
    int current() const {
        // The first marked touch wins if several are marked.
        for (const auto& t : touches)
            if (t.isCurrentPoint()) return t.pid();
        return -1;
    }
    std::vector<int> slots() const {
        std::vector<int> out;
        for (const auto& t : touches) out.push_back(t.pid());
        return out;
    }
};

class RecordingSender : public RemoteDisplayPacketSender {
public:
    void sendMessage(BaseRemoteMessage& message) override {
        std::lock_guard lock(mutex_);
        // A pointer dynamic_cast gives null for another type, so a message of no listed kind is
        // not recorded, though it still stamps the send time below.
        if (auto* touch = dynamic_cast<PVRCMsgMultiTouch*>(&message)) {
            touches_.push_back({touch->touchType(), touch->touchArray()});
        } else if (auto* status = dynamic_cast<PVRCMsgPointStatusUpdate*>(&message)) {
            statuses_.push_back(status->pointStatus());
        } else if (dynamic_cast<MakeNetworkNotSleepRequest*>(&message)) {
            ++keepAwake_;
        }
        if (stampSends_) last_.store(platform::Clock::uptime());
    }
    double previousSendTime() override { return last_.load(); }

    // Every packet counts as channel traffic (as the channel stamps its send time).
    void setStampSends(bool on) { stampSends_ = on; }
    // With stamping on, the next sendMessage() overwrites this value.
    void setPreviousSendTime(double t) { last_.store(t); }

    std::vector<SentTouch> touches() const {
        std::lock_guard lock(mutex_);
        return touches_;
    }
    std::vector<int32_t> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    int keepAwake() const {
        std::lock_guard lock(mutex_);
        return keepAwake_;
    }
    // Forgets the records only; the previous send time and the stamping switch keep their values
    // between the phases of a test.
    void clear() {
        std::lock_guard lock(mutex_);
        touches_.clear();
        statuses_.clear();
        keepAwake_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentTouch> touches_;
    std::vector<int32_t> statuses_;
    int keepAwake_ = 0;
    // Atomic because previousSendTime() and setPreviousSendTime() use it without the mutex.
    std::atomic<double> last_{0};
    std::atomic<bool> stampSends_{false};
};

// The values of one notification's key, in posting order.
class NotificationValues {
public:
    NotificationValues(const char* name, const char* key) : key_(key) {
        // The callback uses the key, the mutex and the list through this; all members are
        // constructed before the body registers it.
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [this](const platform::Notification& n) {
                std::lock_guard lock(mutex_);
                // A missing or non-integer value is stored as -1, so there is still one entry for
                // each notification received, but a posted -1 looks the same.
                values_.push_back(n.userInfoValue(key_).asInt64().value_or(-1));
            });
    }
    // The callback holds a bare pointer to this object, so the observer has to go before the
    // members do.
    ~NotificationValues() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<int64_t> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }

private:
    std::string key_;
    mutable std::mutex mutex_;
    std::vector<int64_t> values_;
    std::shared_ptr<platform::NotificationObserver> token_;
};

}  // namespace quendle::testing
