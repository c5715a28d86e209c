/*
 * Each function rewrites one part of a running box's state and leaves the rest as it was.
 * Heartbeat changes copy the current script or faults, alter the copy and set it back whole. The
 * network change edits the control server's state inside updateState and then pushes the result to
 * the phones.
 */
#include "sim/boxcontrol/BoxActions.h"

#include <algorithm>

#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"

namespace sim {

namespace {

void changeScript(SimulatedBox &box,
                  const std::function<void(HeartbeatScript &)> &change) {
  // Script changes come from one script or test thread at a time; the responder
  // copies it whole.
  HeartbeatScript script = box.heartbeat().script();
  change(script);
  box.heartbeat().setScript(std::move(script));
}

} // namespace

// Capturing by reference works because changeScript runs the change before it returns.
void setBoxApp(SimulatedBox &box, const std::optional<BoxApp> &app) {
  changeScript(box, [&](HeartbeatScript &s) {
    if (!app) {
      s.appInfor.reset();
      return;
    }
    platform::Value object{platform::Value::Dictionary{
        {"id", app->id}, {"name", app->name}, {"mode", app->mode}}};
    if (app->type)
      object.set("type", *app->type);
    s.appInfor = std::move(object);
  });
}

void setBoxMirror(SimulatedBox &box, bool on) {
  changeScript(box, [&](HeartbeatScript &s) { s.mirrorWord = on ? 1 : 0; });
}

void setBoxSilent(SimulatedBox &box, bool on) {
  link::ReplyFaults faults = box.heartbeat().faults();
  faults.silent = on;
  box.heartbeat().setFaults(std::move(faults));
}

// A count of 0 still leaves the numbering on; nothing here turns it off.
void setBoxSeated(SimulatedBox &box, int64_t count) {
  box.heartbeat().setSeated(count);
  box.heartbeat().setNumbering(true);
}

void setBoxAuth(SimulatedBox &box, bool master) {
  changeScript(box, [&](HeartbeatScript &s) { s.auth = master; });
}

void setBoxNetwork(ControlServer &control, BoxNetwork network) {
  control.updateState([&](BoxState &s) {
    s.ethernet = network == BoxNetwork::Ethernet;
    // Cleared for every choice, so None and Ethernet both end off Wi-Fi.
    s.currentSsid.clear();
    if (network != BoxNetwork::Wifi)
      return;
    auto router = std::find_if(s.routers.begin(), s.routers.end(),
                               [](const Router &r) { return r.saved; });
    if (router == s.routers.end())
      router = s.routers.begin();
    if (router == s.routers.end()) {
      s.routers.push_back(
          Router{"HomeNet", "02:00:00:00:00:01", 0, {}, true, -50});
      // push_back may move the routers and invalidate the old iterator, so it is taken afresh.
      router = s.routers.end() - 1;
    }
    router->saved = true;
    s.currentSsid = router->ssid;
    s.failedSsid.clear();
    s.joinError = 0;
  });
  // Runs after updateState has returned, so the push finds the finished change.
  control.pushNetworkState();
}

} // namespace sim
