/*
 * Answers a phone's setting and Wi-Fi requests from one BoxState, which the handlers read and
 * change in place. Setting requests are told apart by action and method names, Wi-Fi commands by
 * number; both return an outcome with the reply and a flag saying that the network state changed,
 * which leaves telling the phones to the caller. Downloads and Bluetooth searches have no clock:
 * they advance when a phone polls for them. Routers and devices are looked up by position, name or
 * address, and a lookup that finds nothing becomes an error reply or code.
 */
#include "sim/boxcontrol/BoxState.h"

#include <algorithm>
#include <charconv>

#include "sim/box/BoxProfile.h"

namespace sim {

using platform::Value;

namespace {

// The two status members are written last, so a "ret" or "retInfo" in `extra` would be
// overwritten. Replies that carry text in "retInfo" therefore build their dictionary themselves.
Value::Dictionary ok(Value::Dictionary extra = {}) {
    extra["ret"] = kRetOk;
    extra["retInfo"] = "";
    return extra;
}

Value failed(int64_t ret, std::string info) {
    return Value(Value::Dictionary{{"ret", ret}, {"retInfo", std::move(info)}});
}

// Takes the whole text or nothing: "12" gives 12, while "", "12x" and a number beyond int64_t give
// nullopt. "-1" is accepted, so callers check the range themselves.
std::optional<int64_t> integer(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
    return value;
}

const char* const kResolutions[5] = {"1920x1080p-60", "1920x1080p-50", "1280x720p-60", "1280x720p-50",
                                     "3840x2160p-60"};

// The position is the index that scanList put into its entry. With four routers "3" finds the last
// one, and "4", "-1" or "" give null. The pointer is good until s.routers is changed in size.
Router* routerAt(BoxState& s, const std::string& position) {
    const auto index = integer(position);
    if (!index || *index < 0 || *index >= static_cast<int64_t>(s.routers.size())) return nullptr;
    return &s.routers[static_cast<size_t>(*index)];
}

Router* routerNamed(BoxState& s, const std::string& ssid) {
    auto it =
        std::find_if(s.routers.begin(), s.routers.end(), [&](const Router& r) { return r.ssid == ssid; });
    return it == s.routers.end() ? nullptr : &*it;
}

// An empty address matches nothing, so a request without one cannot pick a device by accident.
BluetoothDevice* deviceAt(BoxState& s, const std::string& address) {
    auto it =
        std::find_if(s.bluetoothDevices.begin(), s.bluetoothDevices.end(),
                     [&](const BluetoothDevice& d) { return !address.empty() && d.address == address; });
    return it == s.bluetoothDevices.end() ? nullptr : &*it;
}

// Joins a network; a secured one needs its password. A failed join leaves the box off Wi-Fi and
// remembers why, as the box reports it on its current entry.
bool join(BoxState& s, Router& router, const std::string& password) {
    // A network with security 0 accepts whatever password comes along. Success also wipes the
    // memory of an earlier failure, so currentSsid and failedSsid are not both set by a join.
    if (router.security == 0 || password == router.password) {
        s.currentSsid = router.ssid;
        router.saved = true;
        s.failedSsid.clear();
        s.joinError = 0;
        return true;
    }
    // router.saved stays as it was: a known network that is refused once is still known.
    s.currentSsid.clear();
    s.failedSsid = router.ssid;
    s.joinError = 1;
    return false;
}

Value moduleRouter(const BoxState& s, const Router& r) {
    Value::Dictionary d{{"ssid", r.ssid},
                        {"mac", r.mac},
                        {"security", r.security},
                        {"IsConfig", r.saved ? 1 : 0},
                        {"level", r.level}};
    // The error goes only on the network whose join failed; other entries have no "message"
    // member.
    if (r.ssid == s.failedSsid && s.joinError != 0) d["message"] = s.joinError;
    return Value(std::move(d));
}

// The entry the box reports as its current one: the joined network, else the one a join failed on.
std::optional<Value> currentDevice(const BoxState& s) {
    const std::string& ssid = s.currentSsid.empty() ? s.failedSsid : s.currentSsid;
    // Looks the name up among the routers, so a current network that is no longer in the list
    // yields no entry.
    for (const auto& r : s.routers) {
        if (!ssid.empty() && r.ssid == ssid) return moduleRouter(s, r);
    }
    return std::nullopt;
}

Value scanList(const BoxState& s) {
    Value::Array list;
    list.reserve(s.routers.size());
    for (size_t i = 0; i < s.routers.size(); ++i) {
        const Router& r = s.routers[i];
        // 0 is not connected, 1 the joined network and 3 the one whose last join was refused. The
        // joined network is tested first and so wins over a remembered failure.
        int64_t connectState = 0;
        if (r.ssid == s.currentSsid) {
            connectState = 1;
        } else if (r.ssid == s.failedSsid && s.joinError == 1) {
            connectState = 3;
        }
        Value::Dictionary entry;
        entry["ssid"] = r.ssid;
        entry["security"] = r.security;
        entry["connectState"] = connectState;
        entry["IsConfig"] = r.saved ? 1 : 0;
        entry["position"] = static_cast<int64_t>(i);
        entry["level"] = r.level;
        list.emplace_back(std::move(entry));
    }
    return Value(std::move(list));
}

Value deviceList(const BoxState& s, bool bonded) {
    Value::Array list;
    for (const auto& d : s.bluetoothDevices) {
        // Paired devices are listed even when out of range; unpaired ones have to be in range to
        // be found.
        if (bonded != d.bonded || (!bonded && !d.inRange)) continue;
        // A paired device reports 2 when connected and 0 when not, an unpaired one 10.
        const int64_t state = bonded ? (d.connected ? 2 : 0) : 10;
        list.push_back(Value(
            Value::Dictionary{{"address", d.address}, {"name", d.name}, {"state", state}, {"type", d.type}}));
    }
    return Value(std::move(list));
}

// Shared by the update requests, which differ in the progress they pass in. Without a new version
// the size is reported as 0, whatever newVersionSize holds.
Value upgradeReply(const BoxState& s, int64_t progress) {
    return Value(ok({{"version", s.newVersion},
                     {"size", s.newVersion.empty() ? int64_t{0} : s.newVersionSize},
                     {"retInt", progress}}));
}

bool isEightDigits(const std::string& text) {
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool BoxState::TextEntry::secure() const {
    // When asInt64 yields no number the field counts as not secure. Otherwise the bit 0x80
    // decides: 0x81 is secure, 0x01 is not.
    const auto type = editInfo["inputType"].asInt64();
    return type && (*type & 0x80) != 0;
}

BoxState BoxState::defaults() {
    BoxState s;
    s.routers = {
        {"HomeNet", "A0:63:91:2C:10:01", 2, "homenet-123", true, -42},
        {"Cafe Open", "A0:63:91:2C:10:02", 0, "", false, -67},
        {"Neighbour-5G", "A0:63:91:2C:10:03", 2, "neighbour-456", false, -80},
        {"quendle_0002", "A0:63:91:2C:10:04", 2, "87654321", false, -55},
    };
    // Has to name one of the routers above, or currentDevice finds no entry for it.
    s.currentSsid = "HomeNet";
    s.bluetoothDevices = {
        {"00:1A:7D:DA:71:01", "Pad One", 6, true, true, true},
        {"00:1A:7D:DA:71:02", "Pad Two", 6, true, false, true},
        {"00:1A:7D:DA:71:03", "Keyboard", 4, false, false, true},
        {"00:1A:7D:DA:71:04", "Headset", 3, false, false, true},
    };
    return s;
}

// The branches form one chain and the first match answers, so their order matters, above all for
// Bluetooth. A request that no branch takes ends as kRetUnsupported.
SettingOutcome answerSetting(BoxState& s, const BoxProfile& profile, const control::SettingRequest& request) {
    SettingOutcome out;
    const std::string what = request.action + "." + request.method;
    auto reply = [&](Value value) { out.reply = std::move(value); };
    auto okInt = [&](int64_t value) { out.reply = Value(ok({{"retInt", value}})); };

    if (what == "AboutAction.getSystemInfo") {
        reply(Value(ok({{"brand", profile.brand},
                        {"product", profile.producer},
                        {"model", s.model.empty() ? profile.mode : s.model},
                        {"external_storage", s.storage},
                        {"external_available_storage", s.availableStorage},
                        {"androidVersion", s.androidVersion},
                        {"systemVersion", s.systemVersion},
                        {"serial", profile.serialNumber}})));
    } else if (what == "AboutAction.restoreFactory") {
        // Settings go back to the factory's; the networks stay, so the box stays reachable.
        BoxState fresh = BoxState::defaults();
        // These are read from the old state before it is replaced below. What is not carried over
        // here returns to its default, including values that applyBoxSettingsOptions had put in.
        // The clients and the reset count outlive the reset too.
        fresh.routers = s.routers;
        fresh.currentSsid = s.currentSsid;
        fresh.ethernet = s.ethernet;
        fresh.factoryResets = s.factoryResets + 1;
        fresh.clients = s.clients;
        s = std::move(fresh);
        reply(Value(ok()));
    } else if (what == "ClearUpAction.clearUp") {
        okInt(s.cleanedMegabytes);
    } else if (what == "SleepAction.sleep") {
        ++s.sleepCount;
        reply(Value(ok()));
    } else if (what == "TaskAction.showTaskManager") {
        reply(Value(ok()));
    } else if (what == "ZoomAction.isAutoZoomSelected") {
        okInt(s.autoZoom ? 1 : 0);
    } else if (what == "ZoomAction.setAutoZoom") {
        s.autoZoom = true;
        s.zoomHorizontal = s.zoomVertical = 100;
        reply(Value(ok()));
    } else if (request.action == "ZoomAction" &&
               (request.method == "zoomOutHorizontal" || request.method == "zoomInHorizontal" ||
                request.method == "zoomOutVertical" || request.method == "zoomInVertical")) {
        // A manual step ends automatic zoom, even when the zoom is already at its limit and does
        // not move.
        s.autoZoom = false;
        int64_t& zoom =
            request.method.find("Horizontal") != std::string::npos ? s.zoomHorizontal : s.zoomVertical;
        // The method's prefix gives the direction and the clamp keeps 80 to 100: "zoomInVertical"
        // at 100 stays 100, "zoomOutVertical" makes it 99. The reply carries the value reached.
        zoom = std::clamp<int64_t>(zoom + (request.method.rfind("zoomIn", 0) == 0 ? 1 : -1), 80, 100);
        okInt(zoom);
    } else if (what == "ResolutionAction.getResolution") {
        // Built without ok(), which would blank the resolution text. The clamp keeps hdmiMode
        // inside the five names, and "retInt" tells whether 4K can be chosen.
        reply(Value(Value::Dictionary{{"ret", kRetOk},
                                      {"retInfo", kResolutions[std::clamp<int64_t>(s.hdmiMode, 0, 4)]},
                                      {"retInt", s.fourKSupported ? 1 : 0}}));
    } else if (what == "ResolutionAction.setResolution") {
        const auto index = integer(request.parameter("index"));
        if (!index || *index < 0 || *index > 4) {
            reply(failed(kRetBadParameter, "unknown resolution"));
        } else if (*index == 4 && !s.fourKSupported) {
            reply(failed(kRetFailed, "the television does not take 4K"));
        } else {
            s.hdmiMode = *index;
            reply(Value(ok()));
        }
    } else if (what == "VolumeAction.getCurrentVolume") {
        okInt(s.volume);
    } else if (what == "VolumeAction.setVolume") {
        const auto volume = integer(request.parameter("volume"));
        // An out-of-range volume is refused and the old one kept, whereas the up and down steps
        // below stop quietly at the maximum and at 0.
        if (!volume || *volume < 0 || *volume > s.maxVolume) {
            reply(failed(kRetBadParameter, "volume out of range"));
        } else {
            s.volume = *volume;
            okInt(s.volume);
        }
    } else if (what == "VolumeAction.getMaxVolume") {
        okInt(s.maxVolume);
    } else if (what == "VolumeAction.upVolume") {
        s.volume = std::min(s.maxVolume, s.volume + 1);
        okInt(s.volume);
    } else if (what == "VolumeAction.downVolume") {
        s.volume = std::max<int64_t>(0, s.volume - 1);
        okInt(s.volume);
    } else if (what == "UpdateAction.getDownloadResult") {
        // -1 means that no download is running or finished. One stopped at 40 percent gives -1
        // here, while getDownloadState still reports 40.
        reply(upgradeReply(s, s.downloading ? s.progress : s.downloaded ? 100 : -1));
    } else if (what == "UpdateAction.checkUpdate") {
        Value value = upgradeReply(s, 0);
        value.set("checkResult", 0);
        reply(std::move(value));
    } else if (what == "UpdateAction.getReleaseDoc") {
        reply(Value(Value::Dictionary{{"ret", kRetOk}, {"retInfo", s.releaseNotesAddress}}));
    } else if (what == "UpdateAction.startDownload") {
        if (s.newVersion.empty()) {
            reply(failed(kRetFailed, "no new version"));
        } else {
            // Starting again after the download has finished changes nothing and still succeeds.
            if (!s.downloaded) {
                // A fresh start or a resume makes the hold count again; a repeated start during a
                // download must not undo a release.
                if (!s.downloading) s.downloadHoldReleased = false;
                s.downloading = true;
                // Lifts the -1 of a download not yet begun to 0 and keeps the progress of a
                // stopped one, so it resumes where it was.
                s.progress = std::max<int64_t>(s.progress, 0);
            }
            reply(Value(ok()));
        }
    } else if (what == "UpdateAction.stopDownload") {
        s.downloading = false;
        reply(Value(ok()));
    } else if (what == "UpdateAction.getDownloadState") {
        // Each reply reports the progress so far and then downloads one step more; the reply that
        // reports 100 finishes the download, and every later one reports 100 again. A download that
        // has reached its hold stays there until released.
        if (s.downloading) {
            // Kept before the step, because the reply tells the progress as it was. With steps of
            // 30 the replies run 0, 30, 60, 90, 100.
            const int64_t reported = s.progress;
            // A hold of 0 or less means no hold. With steps of 10 and a hold of 50 the replies
            // reach 50 and repeat it until stopRequestAgain releases it; the next reply is 50 once
            // more, then 60.
            const bool held = s.downloadHold > 0 && !s.downloadHoldReleased && reported >= s.downloadHold;
            if (reported >= 100) {
                s.downloading = false;
                s.downloaded = true;
            } else if (!held) {
                // At least one percent per reply, so a step of 0 or less cannot stall the
                // download; the cap makes the last report exactly 100.
                s.progress = std::min<int64_t>(100, s.progress + std::max<int64_t>(1, s.progressStep));
            }
            reply(upgradeReply(s, reported));
        } else {
            reply(upgradeReply(s, s.downloaded ? 100 : s.progress));
        }
    } else if (what == "UpdateAction.stopRequestAgain") {
        // Ends the progress replies (the server stops them); a held download goes on.
        if (s.downloading && s.downloadHold > 0 && s.progress >= s.downloadHold) s.downloadHoldReleased = true;
        reply(Value(ok()));
    } else if (what == "UpdateAction.startRecovery") {
        if (!s.downloaded) {
            reply(failed(kRetFailed, "nothing downloaded to install"));
        } else {
            // The offered version becomes the installed one and is no longer on offer, so another
            // startDownload is refused until newVersion is set again. Progress returns to -1 so
            // that a later download starts from 0.
            s.systemVersion = s.newVersion;
            s.newVersion.clear();
            s.downloaded = false;
            s.progress = -1;
            reply(Value(ok()));
        }
    } else if (what == "WifiAction.startScan") {
        reply(Value(ok()));
    } else if (what == "WifiAction.getScanResult") {
        reply(Value(ok({{"isEthernet", s.ethernet ? 1 : 0}, {"wifiApList", scanList(s)}})));
    } else if (what == "WifiAction.connectNetwork") {
        Router* router = routerAt(s, request.parameter("position"));
        if (!router) {
            reply(failed(kRetBadParameter, "no such network"));
        } else {
            // A password sent by the phone is used even if it is empty. Without one, a saved
            // network uses its own stored password and an unsaved one tries the empty password,
            // which suits open networks.
            const bool given = request.parameters.count("password") != 0;
            join(s, *router, given ? request.parameter("password") : (router->saved ? router->password : ""));
            // Set whether or not the join worked, and the reply is ok both times: the phone learns
            // the result from the network state, where a refused network carries its "message".
            out.networkChanged = true;
            reply(Value(ok()));
        }
    } else if (what == "WifiAction.forgetNetwork") {
        Router* router = routerAt(s, request.parameter("position"));
        if (!router) {
            reply(failed(kRetBadParameter, "no such network"));
        } else {
            router->saved = false;
            // Forgetting the joined network also leaves it; forgetting another one does not touch
            // the connection, so there is nothing to tell the phones.
            if (router->ssid == s.currentSsid) {
                s.currentSsid.clear();
                out.networkChanged = true;
            }
            reply(Value(ok()));
        }
    } else if (what == "WifiAction.modifyPairPassword") {
        const std::string password = request.parameter("password");
        if (!isEightDigits(password)) {
            reply(failed(kRetBadParameter, "the pairing password is 8 digits"));
        } else {
            s.pairingPassword = password;
            reply(Value(ok()));
        }
    } else if (what == "BluetoothAction.isOpen") {
        okInt(s.bluetoothOn ? 1 : 0);
    } else if (what == "BluetoothAction.openBluetooth") {
        s.bluetoothOn = true;
        reply(Value(ok()));
    } else if (what == "BluetoothAction.closeBluetooth") {
        s.bluetoothOn = false;
        s.discovering = false;
        // Pairings survive closing. Connections do not, and opening Bluetooth again does not bring
        // them back.
        for (auto& d : s.bluetoothDevices) d.connected = false;
        reply(Value(ok()));
    } else if (request.action == "BluetoothAction" && request.method == "stopRequestAgain") {
        // Ends the device-list replies (the server stops them).
        reply(Value(ok()));
    } else if (request.action == "BluetoothAction" && !s.bluetoothOn) {
        reply(failed(kRetFailed, "Bluetooth is closed"));
    } else if (what == "BluetoothAction.getSearchDevices") {
        // The counter moves only during a search. With searchRounds at 2, the first two replies
        // say "searchState" 0 and the third ends the search and says 1; the list of devices comes
        // with each of them.
        if (s.discovering && ++s.searchRepliesSoFar > s.searchRounds) s.discovering = false;
        reply(Value(
            ok({{"searchState", s.discovering ? 0 : 1}, {"bluetoothDeviceList", deviceList(s, false)}})));
    } else if (what == "BluetoothAction.getBondedDevices") {
        reply(Value(ok({{"bluetoothDeviceList", deviceList(s, true)}})));
    } else if (what == "BluetoothAction.startDiscovery") {
        s.discovering = true;
        s.searchRepliesSoFar = 0;
        reply(Value(ok()));
    } else if (what == "BluetoothAction.stopDiscovery") {
        s.discovering = false;
        reply(Value(ok()));
    } else if (request.action == "BluetoothAction" &&
               (request.method == "createBond" || request.method == "removeBond" ||
                request.method == "connect" || request.method == "disconnect" ||
                request.method == "setAlias")) {
        BluetoothDevice* device = deviceAt(s, request.parameter("address"));
        if (!device) {
            reply(failed(kRetBadParameter, "no such device"));
        } else if (request.method == "createBond") {
            // Range matters for a new pairing only; a device already paired is accepted from
            // anywhere.
            if (!device->inRange && !device->bonded) {
                reply(failed(kRetFailed, "the device is out of range"));
            } else {
                device->bonded = true;
                reply(Value(ok()));
            }
        } else if (request.method == "removeBond") {
            device->bonded = false;
            // Only a paired device may be connected, as the connect branch checks, so losing the
            // pairing ends the connection.
            device->connected = false;
            reply(Value(ok()));
        } else if (request.method == "connect") {
            if (!device->bonded) {
                reply(failed(kRetFailed, "the device is not paired"));
            } else {
                device->connected = true;
                reply(Value(ok()));
            }
        } else if (request.method == "disconnect") {
            device->connected = false;
            reply(Value(ok()));
        } else {
            const std::string alias = request.parameter("alias");
            if (alias.empty()) {
                reply(failed(kRetBadParameter, "no name given"));
            } else {
                device->name = alias;
                reply(Value(ok()));
            }
        }
    } else {
        reply(failed(kRetUnsupported, "unsupported request"));
    }
    return out;
}

Value networkState(const BoxState& s) {
    const int64_t wifi = s.currentSsid.empty() ? 0 : 1;
    const int64_t eth = s.ethernet ? 1 : 0;
    // "state" joins both links in one number: 1 is Wi-Fi alone, 2 Ethernet alone, 3 both and 0
    // neither.
    Value::Dictionary d{{"wifistate", wifi}, {"ethstate", eth}, {"state", wifi | (eth << 1)}};
    // Also present after a failed join, when "wifistate" is 0, so that the phone can see which
    // network refused it.
    if (auto device = currentDevice(s)) d["device"] = *device;
    return Value(std::move(d));
}

// A command outside the switch leaves the outcome as constructed, with no reply set here.
WifiOutcome answerWifi(BoxState& s, uint32_t command, const std::optional<Value>& json) {
    WifiOutcome out;
    switch (command) {
    case kWifiScan: {
        Value::Array list;
        for (const auto& r : s.routers) list.push_back(moduleRouter(s, r));
        Value::Dictionary d{{"deviceList", Value(std::move(list))}};
        if (auto device = currentDevice(s)) d["currentDevice"] = *device;
        out.replyCode = kWifiRouterList;
        out.reply = Value(std::move(d));
        break;
    }
    case kWifiConnect: {
        const Value request = json.value_or(Value());
        const std::string mac = request["mac"].stringOr("");
        const std::string ssid = request["ssid"].stringOr("");
        Router* router = nullptr;
        for (auto& r : s.routers) {
            // The hardware address is tried before the name, since two networks may share a name.
            // The loop does not stop at a match, so the last router with that address wins.
            if (!mac.empty() && r.mac == mac) router = &r;
        }
        if (!router) router = routerNamed(s, ssid);
        // 0 is joined, 1 refused and 2 no such network. With 2 the state is untouched and
        // networkChanged is not set.
        int64_t code = 2;
        if (router) {
            code = join(s, *router, request["pwd"].stringOr("")) ? 0 : 1;
            out.networkChanged = true;
        }
        // Taken after join, so the reply describes the network as the attempt left it.
        Value reply = networkState(s);
        reply.set("message", code);
        out.replyCode = kWifiConnectResult;
        out.reply = std::move(reply);
        break;
    }
    case kWifiClientInfo:
        // A newly introduced phone learns the home-network state at once.
        s.clients.push_back(json.value_or(Value()));
        out.networkChanged = true;
        break;
    case kWifiGetState:
        out.replyCode = kWifiState;
        out.reply = networkState(s);
        break;
    default: break;
    }
    return out;
}

control::ConnectionResponseFields connectionResponseFor(const BoxState& s, const BoxProfile& profile,
                                                        const std::string& phoneIdentity) {
    control::ConnectionResponseFields f;
    f.shouldOpenTheSensor = s.shouldOpenTheSensor ? 1 : 0;
    f.remoteDisplayStarted = s.remoteDisplayStarted ? 1 : 0;
    f.isSuperAdministrator = s.superAdministrator ? 1 : 0;
    f.ssid = s.currentSsid;
    const auto it = s.usernames.find(phoneIdentity);
    // A phone that has not set a name gets the default; looking it up with find adds no entry for
    // it.
    f.username = it == s.usernames.end() ? s.defaultUsername : it->second;
    f.host = profile.host;
    return f;
}

}  // namespace sim
