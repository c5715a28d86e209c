/*
 * Sends requests to the box and writes the answers into it. Settings requests carry a number and
 * go through request or ownedRequest; a handler gets the box back from a weak pointer, and most
 * check the reply before updating the box and running the caller's completion. Module messages go
 * out through send, addressed to the current box's host, with no completion; the Wi-Fi module's
 * frames are applied by didReadMessage. Scanning uses both routes, and each fills a router list of
 * its own.
 */
#include "app/Models/Application/Quendle+Requests.h"

#include <cctype>

#include "app/Libraries/Extensions/NSDictionary+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/DefaultTCP/ControlLog.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+LoginAndPayment.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "app/Models/DefaultTCP/SettingsRequestQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {
namespace {

using Reply = std::optional<platform::Value>;
// Runs on the main thread with the box (none when it has ended) and the reply JSON (none when the
// reply was not JSON).
using ReplyHandler = std::function<void(const std::shared_ptr<Quendle>& box, const Reply& reply)>;

// A reply that was not JSON reads as the null value, so the helpers below need no separate case
// for it.
const platform::Value& replyValue(const Reply& reply) { return reply ? *reply : platform::Value::null(); }

platform::Error requestError(const Reply& reply) {
    return settingsReplyError(QuendleRequestErrorDomain, replyValue(reply));
}

// Handlers dereference the reply once this is true, so it has to be false for the null value that
// stands for a missing reply.
bool succeeded(const Reply& reply) { return successful(replyValue(reply)); }

int64_t retInt(const Reply& reply) { return theIntegerValue(replyValue(reply)["retInt"]); }

void complete(const QuendleCompletion& completion, const std::optional<platform::Error>& error) {
    if (completion) completion(error);
}

std::string currentHost() {
    const auto current = Quendle::currentQuendle();
    return current ? current->host().value_or("") : std::string();
}

SettingsTCPManager::Completion boxCompletion(const std::shared_ptr<Quendle>& box, ReplyHandler handler) {
    // A request without a handler passes on an empty completion, not a wrapper that would call an
    // empty function and throw.
    if (!handler) return {};
    // Held weakly so that an open request does not keep the box alive; the handler gets a null box
    // once it has ended and has to check.
    std::weak_ptr<Quendle> weak = box;
    return [weak, handler = std::move(handler)](const Reply& reply) { handler(weak.lock(), reply); };
}

// Without a box or a channel nothing is sent and the handler is dropped uncalled. With continuous
// set, the handler serves later reports too, which scanSettingsWifi relies on.
void request(const std::shared_ptr<Quendle>& box, DefaultTCPSettingType type,
             const platform::Value& parameters, ReplyHandler handler, bool continuous = false) {
    if (!box) return;
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    if (!channel) return;
    writeMessageForTarget(channel, box, type, parameters, boxCompletion(box, std::move(handler)), continuous);
}

// A request whose answer a screen waits for: one of its number at a time (SettingsRequestQueue),
// so that a screen left and opened again never takes an earlier request's late answer for its own.
void ownedRequest(const std::shared_ptr<Quendle>& box, DefaultTCPSettingType type, const platform::Value& parameters,
                  ReplyHandler handler) {
    if (!box) return;
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    if (!channel) return;
    SettingsRequestQueue::shared()->send(channel, type, parameters, boxCompletion(box, std::move(handler)), box);
}

void send(DefaultTCPMessage message) {
    if (const auto channel = ApplicationManager::sharedManager()->defaultTCPManager()) {
        channel->writeMessage(std::move(message));
    }
}

}  // namespace

// The release notes' address: only web addresses the phone may open.
std::optional<std::string> webAddress(const std::string& text) {
    const auto colon = text.find("://");
    if (colon == std::string::npos || colon + 3 >= text.size()) return std::nullopt;
    std::string scheme = text.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // The bytes are read as unsigned: where char is signed, those from 0x80 up would be negative
    // and count as blanks, refusing UTF-8 text.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;  // no blanks or control characters in an address
    }
    return text;
}

// ---------------------------------------------------------------- settings requests

void fetchDeviceInfoWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion) {
    QUENDLE_CONTROL_LOG("-[Quendle fetchDeviceInfoWithCompletion:]", "Fetch the device information of %@",
                        box ? box->host().value_or("") : std::string());
    request(box, 0, {}, [completion](const std::shared_ptr<Quendle>& self, const Reply& reply) {
        if (!succeeded(reply)) return complete(completion, requestError(reply));
        if (self) self->updateWithDeviceInfo(*reply);
        complete(completion, std::nullopt);
    });
}

void reset(const std::shared_ptr<Quendle>& box) { request(box, 1, {}, {}); }

void fetchProcessManagment(const std::shared_ptr<Quendle>& box) { request(box, 4, {}, {}); }

void fetchVideoOutputTuningInfoWithCompletion(const std::shared_ptr<Quendle>& box,
                                              QuendleCompletion completion) {
    request(box, 5, {}, [completion](const std::shared_ptr<Quendle>& self, const Reply& reply) {
        if (!succeeded(reply)) return complete(completion, requestError(reply));
        // The flag is turned round: a true retInt gives mode 0, a false one mode 1.
        if (self) self->setVideoOutputTuningMode(theBoolValue((*reply)["retInt"]) ? 0 : 1);
        complete(completion, std::nullopt);
    });
}

void tuneVideoOutputWithType(const std::shared_ptr<Quendle>& box, int64_t type) {
    // Types 0 to 4 map to requests 6 to 10, so type 3 sends 9; others pass
    // DefaultTCPSettingTypeNone. The trailing underscore keeps the variable from hiding the
    // request function called next.
    const DefaultTCPSettingType request_ = type >= 0 && type <= 4 ? 6 + type : DefaultTCPSettingTypeNone;
    // The reply's own result is not looked at: the mode is read back, so the stored one follows
    // what the box reports. If the box has ended, self is null and the second request sends
    // nothing.
    request(box, request_, {}, [](const std::shared_ptr<Quendle>& self, const Reply&) {
        fetchVideoOutputTuningInfoWithCompletion(self);
    });
}

void fetchHDMIInfoWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion) {
    request(box, 11, {}, [completion](const std::shared_ptr<Quendle>& self, const Reply& reply) {
        if (!succeeded(reply)) return complete(completion, requestError(reply));
        if (self) self->updateWithHDMIInfo(*reply);
        complete(completion, std::nullopt);
    });
}

void changeHDMIModeToValue(const std::shared_ptr<Quendle>& box, int64_t mode) {
    if (!box) return;
    // Stored at once, without waiting for the reply. The request number follows from the mode: 0
    // to 4 give 12 to 16, so mode 2 sends 14.
    box->setHDMIMode(mode);
    request(box, mode >= 0 && mode <= 4 ? 12 + mode : DefaultTCPSettingTypeNone, {}, {});
}

void changeVolumeToValue(const std::shared_ptr<Quendle>& box, uint64_t value, QuendleCompletion completion) {
    request(box, 18, platform::Value::Dictionary{{"volume", platform::Value(value)}},
            [completion, value](const std::shared_ptr<Quendle>& self, const Reply& reply) {
                if (!succeeded(reply)) return complete(completion, requestError(reply));
                // Unlike the HDMI mode, the volume is stored only once the box has accepted it, so
                // a refused change leaves the old value.
                if (self) self->setVolume(static_cast<double>(value));
                complete(completion, std::nullopt);
            });
}

// Two requests in a row: 19 gives the maximum, and only its reply leads to 17 for the current
// volume. An error at either step ends the chain and goes to the completion; a maximum stored by
// then stays.
void fetchVolumeWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion) {
    request(box, 19, {}, [completion](const std::shared_ptr<Quendle>& self, const Reply& reply) {
        if (!succeeded(reply)) return complete(completion, requestError(reply));
        const int64_t maximum = retInt(reply);
        if (maximum < 1) {
            return complete(completion, platform::Error::withDescription(QuendleRequestErrorDomain,
                                                                         QuendleVolumeErrorCode,
                                                                         "Maximum volume is negative"));
        }
        if (!self) return;  // the box has ended: there is no one to ask for the current volume
        self->setVolumeMaximumValue(static_cast<double>(maximum));
        request(self, 17, {}, [completion](const std::shared_ptr<Quendle>& me, const Reply& current) {
            if (!succeeded(current)) return complete(completion, requestError(current));
            const int64_t volume = retInt(current);
            if (volume < 1) {
                return complete(completion,
                                platform::Error::withDescription(
                                    QuendleRequestErrorDomain, QuendleVolumeErrorCode, "Volume is negative"));
            }
            if (me) me->setVolume(static_cast<double>(volume));
            complete(completion, std::nullopt);
        });
    });
}

// The reply is only checked for success and the stored volume is not changed; a caller that needs
// the new value has to fetch it.
void turnUpVolumeWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion) {
    request(box, 20, {}, [completion](const std::shared_ptr<Quendle>&, const Reply& reply) {
        complete(completion,
                 succeeded(reply) ? std::nullopt : std::optional<platform::Error>(requestError(reply)));
    });
}

void turnDownVolumeWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion) {
    request(box, 21, {}, [completion](const std::shared_ptr<Quendle>&, const Reply& reply) {
        complete(completion,
                 succeeded(reply) ? std::nullopt : std::optional<platform::Error>(requestError(reply)));
    });
}

void fetchReleaseNotesWithCompletion(
    const std::shared_ptr<Quendle>& box,
    std::function<void(const std::optional<std::string>& address)> completion) {
    request(box, 24, {}, [completion](const std::shared_ptr<Quendle>&, const Reply& reply) {
        if (!completion) return;
        // A failed request completes too (with none): a caller waiting for the notes must not
        // wait for ever.
        if (!succeeded(reply)) return completion(std::nullopt);
        completion(webAddress(theStringValue((*reply)["retInfo"])));
    });
}

void scanSettingsWifi(const std::shared_ptr<Quendle>& box) {
    request(box, 30, {}, {});
    // Asked again (after a join or a forget): the block registered first serves every later
    // report; a second one would apply each report twice.
    const auto table = box ? settingsTCPManager(*box) : nullptr;
    if (table && table->completionCount(31) > 0) {
        // Still continuous, but with an empty handler: the one registered first gets these
        // reports.
        request(box, 31, {}, {}, true);
        return;
    }
    request(
        box, 31, {},
        [](const std::shared_ptr<Quendle>& self, const Reply& reply) {
            if (!self) return;
            const auto& result = replyValue(reply);
            self->setIsEthernet(theIntegerValue(result["isEthernet"]) == 1);
            // Bit 2 is added and the other bits are kept: a state of 1 becomes 3.
            if (self->isEthernet()) self->setNetworkState(self->networkState() | 2);
            self->setSettingsRouterList(result["wifiApList"]);
        },
        true);
}

void forgetRouter(const std::shared_ptr<Quendle>& box, const platform::Value& router,
                  std::function<void(bool succeeded)> completion) {
    const std::optional<std::string> ssid = Router::ssid(router);
    ownedRequest(box, 33, platform::Value::Dictionary{{"position", router["position"]}},
                 [completion, ssid](const std::shared_ptr<Quendle>& self, const Reply& reply) {
                     if (!succeeded(reply)) {
                         if (completion) completion(false);
                         return;
                     }
                     // The test for a name is needed because two missing names compare equal:
                     // without it, forgetting a nameless entry could match a current router that
                     // has no name either.
                     if (self && ssid && Router::ssid(self->currentRouter()) == ssid) {
                         self->setCurrentRouter(platform::Value());
                         // Clears bit 1 only: a state of 3 becomes 2, so the bit set for Ethernet
                         // stays.
                         self->setNetworkState(self->networkState() & ~int64_t{1});
                     }
                     // The list shows the change only through the box's next scan reports, and a
                     // box may have stopped sending them: ask again, as a join does.
                     if (self) scanSettingsWifi(self);
                     if (completion) completion(true);
                 });
}

// ---------------------------------------------------------------- module messages

void scanWiFi(const std::shared_ptr<Quendle>&) {
    // The box argument is not used: the message goes to the current box's host. A list that comes
    // back is stored by didReadMessage.
    send(WifiConfigure::messageForScanningWifiList(currentHost()));
}

void fetchNetworkState(const std::shared_ptr<Quendle>&) {
    send(WifiConfigure::messageForGetNetworkState(currentHost()));
}

void connectRouter(const std::shared_ptr<Quendle>&, const platform::Value& router,
                   const std::optional<std::string>& password) {
    // When no message can be built from the router and password, nothing is sent and the caller is
    // not told.
    if (auto message = WifiConfigure::messageForConnectingToRouter(currentHost(), router, password)) {
        send(std::move(*message));
    }
}

void changeUsernameToValue(const std::shared_ptr<Quendle>& box, const std::string& name) {
    // The name is stored before any answer, and the message goes out even with a null box,
    // addressed to the current host.
    if (box) box->setUsername(name);
    send(LoginAndPayment::messageWithLoginAndPaymentType(
        currentHost(), LoginAndPayment::TypeChangeUserInfo,
        platform::Value::Dictionary{{LoginAndPayment::UsernameKey, name}}));
}

void didTransitionToNormalViewController(const std::shared_ptr<Quendle>& box) {
    scanWiFi(box);
    scanSettingsWifi(box);
}

// ---------------------------------------------------------------- Wi-Fi module frames

void didReadMessage(Quendle& box, const DefaultTCPMessage& message) {
    if (message.moduleName() != WifiConfigure::wifiConfigureModuleName()) return;
    const auto reply = WifiConfigure::replyDictionary(message);
    const platform::Value& json = replyValue(reply);
    switch (WifiConfigure::replyCommand(message)) {
    case WifiConfigure::CommandRouterListReply:
        box.setRouterList(json);
        box.setCurrentRouter(json["currentDevice"]);
        break;
    case WifiConfigure::CommandConnectReply: {
        platform::Value::Dictionary userInfo;
        // Without a dictionary the notification is still posted, with empty user information, so
        // observers learn that an answer came.
        if (const auto* dictionary = json.dictionaryIf()) userInfo = *dictionary;
        platform::NotificationCenter::defaultCenter().post(QuendleNetworkStateWifiConnectResponseNotification,
                                                           box.shared_from_this(), std::move(userInfo));
        break;
    }
    case WifiConfigure::CommandNetworkStateReply: box.setNetworkState(WifiConfigure::state(json)); break;
    case WifiConfigure::CommandNetworkStatePush:
        // A push can only set the Ethernet flag; a zero state leaves it as it was, and clearing it
        // is left to the reports of scanSettingsWifi.
        if (WifiConfigure::ethernetState(json) != 0) box.setIsEthernet(true);
        // The current router first: observers of the state read it.
        box.setCurrentRouter(WifiConfigure::currentRouter(json));
        box.setNetworkState(WifiConfigure::state(json));
        break;
    default: break;
    }
}

}  // namespace quendle
