// Quendle(Requests): the box model as the phone's front for asking the box things. Each operation
// turns a question or change into a numbered settings request, a Wi-Fi module message or a log-in
// message on the control channel, applies the reply to the box's fields and reports to the caller.
//
// Every operation goes through the channel the hub gives at the moment of the call
// (ApplicationManager::defaultTCPManager()); without one (no link, no host) it is dropped and its
// completion never runs. The box is the requesting object of its settings requests.
//
// Completions run on the main thread and hold the box weakly: when the box has ended, a reply
// changes nothing but the completion still runs. A request error has the domain "Quendle", the
// integer value of the reply's "ret" as code and its "retInfo" as localized description; the volume
// requests add code 9999 with their own descriptions.
//
// Wi-Fi module frames reach the box on the channel's callback queue (didReadMessage), so its
// router list, current router, network state and Ethernet flag change there, and their
// notifications are posted there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Models/Application/Quendle.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace quendle {

class DefaultTCPMessage;

// Posted on the channel's callback queue with the box as object and the module's reply as user
// information when the box answers a join request.
inline constexpr const char* QuendleNetworkStateWifiConnectResponseNotification =
    "QuendleNetworkStateWifiConnectResponseNotification";
inline constexpr const char* QuendleRequestErrorDomain = "Quendle";
inline constexpr long long QuendleVolumeErrorCode = 9999;

// The error, or none on success.
using QuendleCompletion = std::function<void(const std::optional<platform::Error>& error)>;

// The text when it is an http or https address with no blanks or control characters (an address
// from outside that the phone may open or show), else none.
std::optional<std::string> webAddress(const std::string& text);

// ---------------------------------------------------------------- settings requests
// Request 0; on success the device information is applied (Quendle::updateWithDeviceInfo).
void fetchDeviceInfoWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion = {});
// Request 1 (factory reset), no completion.
void reset(const std::shared_ptr<Quendle>& box);
// Request 4 (the box's task manager), no completion.
void fetchProcessManagment(const std::shared_ptr<Quendle>& box);
// Request 5; on success videoOutputTuningMode is 0 when "retInt" reads true, else 1.
void fetchVideoOutputTuningInfoWithCompletion(const std::shared_ptr<Quendle>& box,
                                              QuendleCompletion completion = {});
// Types 0-4 send requests 6-10; after any reply the tuning state is fetched again. Other types send
// nothing.
void tuneVideoOutputWithType(const std::shared_ptr<Quendle>& box, int64_t type);
// Request 11; on success the video output information is applied (Quendle::updateWithHDMIInfo).
void fetchHDMIInfoWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion = {});
// Stores (and announces) the mode, then sends request 12 + mode for modes 0-4 (nothing otherwise).
void changeHDMIModeToValue(const std::shared_ptr<Quendle>& box, int64_t mode);
// Request 18 with {"volume": value}; on success `volume` is the value.
void changeVolumeToValue(const std::shared_ptr<Quendle>& box, uint64_t value,
                         QuendleCompletion completion = {});
// Request 19 (maximum), then 17 (current): both must be at least 1.
void fetchVolumeWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion = {});
// Requests 20 and 21.
void turnUpVolumeWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion = {});
void turnDownVolumeWithCompletion(const std::shared_ptr<Quendle>& box, QuendleCompletion completion = {});
// Request 24. The completion gets the release notes' web address: the reply's "retInfo" when it is
// an http or https address (the address comes from the box and is opened by the phone, so no other
// scheme is accepted). It gets none when the text is empty or another kind of address, and also
// when the request failed, so that a caller waiting for it always hears back once a reply came.
void fetchReleaseNotesWithCompletion(
    const std::shared_ptr<Quendle>& box,
    std::function<void(const std::optional<std::string>& address)> completion);
// Request 30, then request 31 as a continuous request: every scan result sets isEthernet, marks
// bit 1 of networkState when wired, and stores settingsRouterList ("wifiApList"). Asked again,
// request 31 goes out once more under the block already registered.
void scanSettingsWifi(const std::shared_ptr<Quendle>& box);
// Request 33 with the router's "position"; on success, forgetting the current router clears it and
// bit 0 of networkState, and the scan is asked for again (scanSettingsWifi) so that the list shows
// the change. The completion gets whether the box accepted. One forget is out at a time, so each
// answer is that forget's own (SettingsRequestQueue).
void forgetRouter(const std::shared_ptr<Quendle>& box, const platform::Value& router,
                  std::function<void(bool succeeded)> completion = {});

// ---------------------------------------------------------------- module messages (no completion)
void scanWiFi(const std::shared_ptr<Quendle>& box);
void fetchNetworkState(const std::shared_ptr<Quendle>& box);
// The join request carries the password in clear (the box's protocol); it is never logged.
void connectRouter(const std::shared_ptr<Quendle>& box, const platform::Value& router,
                   const std::optional<std::string>& password);
// Stores (and announces) the user name, then sends the log-in module's user-information change.
void changeUsernameToValue(const std::shared_ptr<Quendle>& box, const std::string& name);
// The normal pad screen appeared: scanWiFi, then scanSettingsWifi.
void didTransitionToNormalViewController(const std::shared_ptr<Quendle>& box);

// ---------------------------------------------------------------- Wi-Fi module frames
// The box's handling of every frame the control channel delivers to it (its
// DefaultTCPManagerDelegate read-message method calls this): frames of the Wi-Fi module update the
// router list, the join result, the network state and the Ethernet flag; other frames are ignored.
void didReadMessage(Quendle& box, const DefaultTCPMessage& message);

}  // namespace quendle
