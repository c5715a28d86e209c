/*
 * Turns connection events into lines of text for one callback. startConnectStatus stores the
 * callback, then hooks up a watcher for the connecting screens' state and observers for found
 * boxes, heartbeat changes and link errors. Each of these builds a line and passes it to the
 * stored callback. Heartbeat lines also depend on the previous state, which is kept under a mutex.
 * The discovery check decides whether a searching screen is reported as searching or as held back
 * by the loopback limit.
 */
#include "tools/quendle/ConnectStatus.h"

#include <mutex>

#include "app/Controllers/Connection/ConnectScenes.h"
#include "app/Controllers/Connection/DeviceConnectingViewController.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle::tool {

namespace {

// The stored callback is allocated once and never freed, so a notification that arrives during
// process exit still finds it. It is empty until startConnectStatus fills it, and calling an empty
// std::function throws.
std::function<void(const std::string&)>& sayLine() {
    static auto* s = new std::function<void(const std::string&)>();
    return *s;
}

std::string discoveryTarget() {
    return AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress) + ":" +
           std::to_string(AppSettings::port(AppSettings::Key::DiscoveryPort));
}

// Gives the line for one connecting state. Searching depends on the settings as well as the state,
// so it can come out as the "not searching" line. A number without a case is printed as it is,
// including the -1 the watcher passes for a value that isn't an integer.
std::string connectingLine(int64_t state) {
    switch (state) {
        case ConnectingState_NoWiFi:
            return "connecting: the phone has no Wi-Fi (state 0)";
        case ConnectingState_Searching:
            return discoveryAllowed() ? "searching for boxes on " + discoveryTarget() : notSearchingLine();
        case ConnectingState_NotFound:
            return "connecting: no box found, Wi-Fi tips (state 2)";
        case ConnectingState_GettingNetworkState:
            return "connecting: asking the box for its home network (state 3)";
        case ConnectingState_GotNetworkState:
            return "connecting: the box told its home network state (state 4)";
        case ConnectingState_GettingWiFiList:
            return "connecting: asking the box for its Wi-Fi list (state 5)";
        case ConnectingState_GotWiFiList:
            return "connecting: the box sent its Wi-Fi list (state 6)";
        case ConnectingState_WaitingForDirectConnecting:
            return "connecting: waiting for the phone to join the box's access point (state 7)";
        default:
            return "connecting: state " + std::to_string(state);
    }
}

// Follows each connecting screen's "state" (held weakly by the screen; lives for the process).
class ConnectingStateWatcher : public platform::Object {
public:
    void observeValueForKey(const std::string& key, platform::Object&, const platform::KeyValueChange& change,
                            void*) override {
        if (key != "state" || !change.newValue) return;
        sayLine()(connectingLine(change.newValue->asInt64().value_or(-1)));
    }
};

// The heartbeat's state as the link last announced it: a drop from 3 is a lost link.
std::mutex linkMutex;
// Both this and the host name are guarded by linkMutex. The host is remembered because the current
// box may be gone or another one by the time the loss is announced.
int64_t lastLinkState = 0;
std::string lastLinkedHost;

// Compares the new state with the previous one. For the states 3, 1, 1 the lines are "linked to
// ...", "lost link to ... (heartbeat state 1)" and "heartbeat state 1": only the step away from 3
// counts as a loss.
void heartbeatStateDidChange(const platform::Notification& notification) {
    const auto state = notification.userInfoValue(HeartbeatStateKey).asInt64().value_or(-1);
    const auto box = Quendle::currentQuendle();
    std::string line;
    {
        // The lock covers the remembered state only and is released before the line is said, so a
        // slow callback, or one that sets off another heartbeat notification, doesn't hold the
        // mutex.
        std::lock_guard lock(linkMutex);
        if (state == HeartbeatStateLinked) {
            lastLinkedHost = box ? box->host().value_or("?") : "?";
            line = "linked to " + lastLinkedHost + " (heartbeat state 3)";
        } else if (lastLinkState == HeartbeatStateLinked) {
            line = "lost link to " + lastLinkedHost + " (heartbeat state " + std::to_string(state) + ")";
        } else {
            line = "heartbeat state " + std::to_string(state);
        }
        // Must come after the comparison above, which needs the earlier state.
        lastLinkState = state;
    }
    sayLine()(line);
}

void linkFailed(const platform::Notification& notification) {
    const auto error = ErrorHolder::unwrap(notification.userInfoValue(ErrorInfoKey));
    sayLine()(error ? "link failed (code " + std::to_string(error->code()) + "): " + error->localizedDescription()
                    : std::string("link failed: unknown error"));
}

}  // namespace

// Searching is held back only when the link is limited to loopback and the discovery address lies
// outside it; either condition alone lets it go ahead.
bool discoveryAllowed() {
    return !LinkScope::loopbackOnly() ||
           LinkScope::isLoopbackHost(AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress));
}

std::string notSearchingLine() {
    return "not searching: the discovery address " +
           AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress) +
           " is outside loopback (set QUENDLE_DISCOVERY_ADDRESS, or pass --allow-network)";
}

// Only the first call has an effect; a later call's callback is dropped and the first stays in
// use.
void startConnectStatus(std::function<void(const std::string& line)> say) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // Set before anything is registered, so no observer can run with an empty callback.
        sayLine() = std::move(say);
        // The screens hold their observer weakly, so this lasting shared_ptr is what keeps the
        // watcher alive.
        static auto* watcher = new std::shared_ptr<ConnectingStateWatcher>(std::make_shared<ConnectingStateWatcher>());
        setConnectingScreenWatcher([](const std::shared_ptr<DeviceConnectingViewController>& screen) {
            // Asks for the new value with each change; the watcher ignores a change that comes
            // without one.
            screen->addObserver(*watcher, "state", platform::ObservingOptions::New);
        });
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(DiscoveredQuendleNotification, nullptr, nullptr, [](const platform::Notification& n) {
            // A notification that carries no box prints nothing.
            if (auto box = n.userInfoValue(DiscoveredQuendleKey).objectAs<Quendle>())
                sayLine()("found box " + box->description());
        });
        center.addObserver(HeartbeatStateDidChangeNotification, nullptr, nullptr, heartbeatStateDidChange);
        center.addObserver(HeartbeatExceptionNotificaton, nullptr, nullptr, linkFailed);
    });
}

}  // namespace quendle::tool
