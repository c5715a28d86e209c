// The simulated box's control port on loopback, driven by a bare phone socket with hand-written
// frames; every reply is cut and read here, without the server's own codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/sim/boxcontrol/PhoneWire.h"
#include "tests/support/HeldPort.h"

namespace {

using controltest::moduleMessage;
using controltest::Phone;
using controltest::text;
using controltest::wire;
using controltest::WireFrame;
using controltest::operator+;
using platform::Data;
using platform::Value;

// A phone socket sends requests to a control server over a real connection, and the tests compare
// the reply frames, the box state and the server's own record of the traffic. The fixture starts a
// new server and phone for each of its tests, so no state passes from one to the next. Its helpers
// note how many frames have come, send, and pump the environment until one more is there. Delays,
// repeats and idle times run on a virtual clock that moves only through env.advance(), so a test
// must advance first and then pump. The last test runs the server as a part of a whole box
// instead.
constexpr const char* kWifi = "com.kavrin.connmgr";

// The member order matters: the server is built from heldPort's number, so heldPort has to come
// before it, and env comes first because members are destroyed in reverse order and it must
// outlast the rest.
struct ControlServerTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    // The box's port stays its own while it stops listening (one test refuses a phone, then
    // listens on the same port again).
    const testsupport::HeldPort heldPort;
    std::shared_ptr<sim::ControlServer> server = std::make_shared<sim::ControlServer>(heldPort.port());
    std::shared_ptr<Phone> phone;

    void SetUp() override {
        ASSERT_TRUE(server->start());
        // Later tests connect to server->port(), so it has to report a real port once started.
        ASSERT_NE(server->port(), 0);
        phone = Phone::connect(server->port());
        // Pushes go to the connections the box has accepted.
        ASSERT_TRUE(env.runUntil([&] { return phone->connected && server->openConnectionCount() == 1; }));
    }
    // The phone goes first, then the server stops. A logger set by a test can still be called from
    // here, when the test body's local variables are already gone.
    void TearDown() override {
        phone.reset();
        server->stop();
    }

    // Counts the frames of every module since the phone connected, not just new ones, so callers
    // pass a running total: 1 after the first reply, 3 after two more. Returns false when they do
    // not come in time.
    bool waitFrames(size_t n) {
        return env.runUntil([&] { return phone->frames().size() >= n; });
    }
    // Frames of a module (and argument1, for "SETTING") received so far.
    std::vector<WireFrame> framesOf(const std::string& module, std::optional<uint32_t> argument1 = {}) {
        // Returns copies in order of arrival, so an index stays valid between two calls while more
        // frames come in. Without argument1 the frames of the module match whatever their number.
        std::vector<WireFrame> out;
        for (auto& f : phone->frames()) {
            if (f.module() == module && (!argument1 || f.argument1 == *argument1)) out.push_back(f);
        }
        return out;
    }
    // Sends settings request `number` and returns the JSON of its reply.
    Value ask(uint32_t number, const std::string& request) {
        // Counted before sending, so that the frame at index `before` is the first one after the
        // request. A repeating request may add later frames behind it without changing which one
        // is returned.
        const size_t before = framesOf("SETTING", number).size();
        phone->send(moduleMessage("SETTING", number, 0, text(request)));
        // The server echoes the request number in argument1, and that is how the reply is found. A
        // missing reply marks the test as failed but lets it run on with an empty Value.
        if (!env.runUntil([&] { return framesOf("SETTING", number).size() > before; })) {
            ADD_FAILURE() << "no reply to request " << number;
            return {};
        }
        // A reply whose data cannot be read as JSON also gives an empty Value; tests that expect
        // such a reply send the request themselves and look at the frame.
        return framesOf("SETTING", number)[before].json().value_or(Value());
    }
    // A byte message in a frame of `module`; the reply's "data" bytes.
    std::optional<Data> exchange(const std::string& module, const Data& message) {
        // Matches by module alone, so a push from the same module that arrives after this count
        // would be taken for the reply. Let expected pushes arrive before calling it.
        const size_t before = framesOf(module).size();
        phone->send(moduleMessage(module, 0, 0, message));
        if (!env.runUntil([&] { return framesOf(module).size() > before; })) return std::nullopt;
        return framesOf(module)[before].records["data"].data;
    }
};

TEST_F(ControlServerTest, AnswersAHandWrittenSettingsFrameWithAWellFormedReply) {
    // The third word is the length of all that follows it: 12 bytes for the three remaining header
    // words plus records of 35, 29 and 52 bytes make 128, or 0x80. In a record come type, key
    // length, key, value length and value, without padding.
    const Data request = wire({"12345678 00010000 00000080 FFFFFFF3 00000011 00000000",
                               "00000001 00000006 '__TO__ 00000011 '127.0.0.1:SETTING",
                               "00000001 00000008 '__FROM__ 00000009 'x:SETTING",
                               "00000002 00000004 'data 00000024 'VolumeAction?method=getCurrentVolume"});
    phone->send(request);
    ASSERT_TRUE(waitFrames(1));
    // The length leaves out itself and the two words before it, 12 bytes in all, so length + 12 is
    // the size of the whole frame.
    EXPECT_EQ(phone->bytes.size(), size_t{phone->frames()[0].length} + 12);  // one frame, nothing else
    WireFrame reply = phone->frames()[0];
    EXPECT_EQ(reply.magic, 0x12345678u);
    EXPECT_EQ(reply.version, 0x00010000u);
    EXPECT_EQ(reply.what, 0xFFFFFFF3u);
    EXPECT_EQ(reply.argument1, 17u);
    EXPECT_EQ(reply.argument2, 0u);
    EXPECT_EQ(reply.records["__FROM__"].text(), "127.0.0.1:SETTING");
    // The request called itself x:SETTING, but the reply goes to the address form of the name and
    // does not repeat what the phone wrote.
    EXPECT_EQ(reply.records["__TO__"].text(), "127.0.0.1:SETTING");
    EXPECT_EQ(reply.records["data"].type, 2u);
    // Compared as raw text, so the order of the keys and the lack of spaces are fixed too. 8 is
    // the volume of a box nobody has changed.
    EXPECT_EQ(reply.records["data"].text(), R"({"ret":0,"retInfo":"","retInt":8})");

    const auto received = server->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].module, "SETTING");
    EXPECT_EQ(received[0].to, "127.0.0.1:SETTING");
    ASSERT_TRUE(received[0].setting);
    EXPECT_TRUE(received[0].setting->matchesTable);
    EXPECT_EQ(received[0].setting->method, "getCurrentVolume");
}

TEST_F(ControlServerTest, TheBoxRemembersWhatItIsTold) {
    EXPECT_EQ(ask(18, "VolumeAction?method=setVolume&volume=5")["ret"], Value(0));
    EXPECT_EQ(ask(17, "VolumeAction?method=getCurrentVolume")["retInt"], Value(5));
    const Value refused = ask(18, "VolumeAction?method=setVolume&volume=99");
    EXPECT_EQ(refused["ret"], Value(sim::kRetBadParameter));
    EXPECT_FALSE(refused["retInfo"].stringOr("").empty());
    // One step up from 5 gives 6, which also shows that the refused 99 left the volume alone.
    EXPECT_EQ(ask(20, "VolumeAction?method=upVolume")["retInt"], Value(6));
    EXPECT_EQ(server->state().volume, 6);

    // The output resolution, and 4K only where the television takes it.
    ask(14, "ResolutionAction?method=setResolution&index=2");
    EXPECT_EQ(ask(11, "ResolutionAction?method=getResolution")["retInfo"], Value("1280x720p-60"));
    // Index 4 exists but depends on the television: the same request fails here and succeeds once
    // fourKSupported is set.
    EXPECT_EQ(ask(16, "ResolutionAction?method=setResolution&index=4")["ret"], Value(sim::kRetFailed));
    server->updateState([](sim::BoxState& s) { s.fourKSupported = true; });
    EXPECT_EQ(ask(16, "ResolutionAction?method=setResolution&index=4")["ret"], Value(0));
    const Value hdmi = ask(11, "ResolutionAction?method=getResolution");
    EXPECT_EQ(hdmi["retInfo"], Value("3840x2160p-60"));
    EXPECT_EQ(hdmi["retInt"], Value(1));

    // Zoom steps leave automatic fitting.
    EXPECT_EQ(ask(5, "ZoomAction?method=isAutoZoomSelected")["retInt"], Value(1));
    ask(10, "ZoomAction?method=zoomInVertical");
    EXPECT_EQ(ask(7, "ZoomAction?method=zoomOutHorizontal")["retInt"], Value(99));
    // The flag was 1 before the two zoom steps; no request switched it off, the steps did.
    EXPECT_EQ(ask(5, "ZoomAction?method=isAutoZoomSelected")["retInt"], Value(0));

    // Pairing password: eight digits only (and never echoed).
    EXPECT_EQ(ask(34, "WifiAction?method=modifyPairPassword&password=1234")["ret"],
              Value(sim::kRetBadParameter));
    EXPECT_EQ(ask(34, "WifiAction?method=modifyPairPassword&password=87654321")["ret"], Value(0));
    EXPECT_EQ(server->state().pairingPassword, "87654321");

    // Unknown texts get an error, with their number echoed.
    EXPECT_EQ(ask(48, "")["ret"], Value(sim::kRetUnsupported));
}

TEST_F(ControlServerTest, DeviceInformationNetworksAndBluetoothCarryTheirKeys) {
    const Value info = ask(0, "AboutAction?method=getSystemInfo");
    EXPECT_EQ(info["ret"], Value(0));
    for (const char* key : {"brand", "product", "model", "external_storage", "external_available_storage",
                            "androidVersion", "systemVersion", "serial"}) {
        EXPECT_TRUE(info[key].isString()) << key;
    }
    // The server was created without a profile, so it reports the serial number of a default one.
    EXPECT_EQ(info["serial"], Value(sim::BoxProfile{}.serialNumber));

    // Request 31 normally goes on answering after its first reply. A limit of 1 ends each run at
    // once, so the scans below stay single questions.
    server->setContinuousLimit(31, 1);
    const Value scan = ask(31, "WifiAction?method=getScanResult");
    EXPECT_EQ(scan["isEthernet"], Value(0));
    ASSERT_EQ(scan["wifiApList"].count(), 4u);
    const Value home = scan["wifiApList"][0];
    EXPECT_EQ(home["ssid"], Value("HomeNet"));
    EXPECT_EQ(home["connectState"], Value(1));
    EXPECT_EQ(home["IsConfig"], Value(1));
    // The position is the index in this list, and the join and forget requests name a network by
    // it.
    EXPECT_EQ(home["position"], Value(0));

    // Joining with a wrong password shows as state 3 in the next scan; the right one joins.
    EXPECT_EQ(ask(32, "WifiAction?method=connectNetwork&password=nope&position=2")["ret"], Value(0));
    // The join request itself was answered with 0 although the password was wrong; only the scan
    // shows that it failed.
    EXPECT_EQ(ask(31, "WifiAction?method=getScanResult")["wifiApList"][2]["connectState"], Value(3));
    ask(32, "WifiAction?method=connectNetwork&password=neighbour-456&position=2");
    const Value joined = ask(31, "WifiAction?method=getScanResult")["wifiApList"];
    EXPECT_EQ(joined[2]["connectState"], Value(1));
    EXPECT_EQ(joined[2]["IsConfig"], Value(1));
    // Joining one network takes the box off the one it was on, so at most one of the two shows
    // state 1.
    EXPECT_EQ(joined[0]["connectState"], Value(0));
    // The list has four networks, so positions run from 0 to 3 and 9 is refused.
    EXPECT_EQ(ask(33, "WifiAction?method=forgetNetwork&position=9")["ret"], Value(sim::kRetBadParameter));

    EXPECT_EQ(ask(35, "BluetoothAction?method=isOpen")["retInt"], Value(1));
    server->setContinuousLimit(39, 1);
    const Value bonded = ask(39, "BluetoothAction?method=getBondedDevices")["bluetoothDeviceList"];
    ASSERT_EQ(bonded.count(), 2u);
    for (const char* key : {"address", "name", "state", "type"}) EXPECT_FALSE(bonded[0][key].isNull()) << key;
    EXPECT_EQ(bonded[0]["state"], Value(2));
    // The colons of the address are sent as %3A and the space of the alias as %20; the server has
    // to decode them before it looks up the device or stores the name.
    ask(43, "BluetoothAction?method=createBond&address=00%3A1A%3A7D%3ADA%3A71%3A03");
    ask(47, "BluetoothAction?method=setAlias&address=00%3A1A%3A7D%3ADA%3A71%3A03&alias=Big%20Keys");
    EXPECT_EQ(ask(39, "BluetoothAction?method=getBondedDevices")["bluetoothDeviceList"].count(), 3u);
    // A newly bonded device is added at the end: two were there before, so it gets index 2.
    EXPECT_EQ(server->state().bluetoothDevices[2].name, "Big Keys");
    ask(37, "BluetoothAction?method=closeBluetooth");
    // Discovery needs Bluetooth to be on, and the request before this one closed it.
    EXPECT_EQ(ask(40, "BluetoothAction?method=startDiscovery")["ret"], Value(sim::kRetFailed));
}

TEST_F(ControlServerTest, ContinuousRequestsKeepAnsweringUntilStopped) {
    server->setContinuousInterval(1.0);
    ask(25, "UpdateAction?method=startDownload");
    // The first reply comes straight after the request and reports 0; the repeats each follow one
    // interval later.
    ASSERT_EQ(ask(27, "UpdateAction?method=getDownloadState")["retInt"], Value(0));
    EXPECT_TRUE(server->isContinuing(27));
    // One reply a second, each a step further; nothing in between.
    env.advance(0.999);
    // The condition never holds, so this pumps for the full 0.05 and gives a reply sent too early
    // the time to arrive. Checking the count without it would prove nothing.
    env.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(framesOf("SETTING", 27).size(), 1u);
    for (int progress = 10; progress <= 100; progress += 10) {
        // 0.999 of the first second has already passed, so the first round adds only the missing
        // 0.001; the others add a whole interval.
        env.advance(progress == 10 ? 0.001 : 1.0);
        // The reply at 0 counts as well: progress 10 is frame 2 and progress 100 is frame 11.
        // Waiting for the exact number also catches doubled replies.
        ASSERT_TRUE(
            env.runUntil([&] { return framesOf("SETTING", 27).size() == size_t(progress / 10 + 1); }));
        EXPECT_EQ(framesOf("SETTING", 27).back().json().value()["retInt"], Value(progress));
    }
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 27).size() == 12; }));
    EXPECT_EQ(framesOf("SETTING", 27).back().json().value()["retInt"], Value(100));  // done: 100 again
    EXPECT_TRUE(server->state().downloaded);

    // Request 28 stops the repeats of request 27, not its own.
    ask(28, "UpdateAction?method=stopRequestAgain");
    EXPECT_FALSE(server->isContinuing(27));
    // Five intervals pass in one go; a repeat that was still running would answer during the pump
    // that follows.
    env.advance(5.0);
    env.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(framesOf("SETTING", 27).size(), 12u);

    // The scan results stop by themselves after three replies.
    ask(31, "WifiAction?method=getScanResult");
    // The first reply needed no time, so two of these three seconds bring replies two and three,
    // and the third passes with the limit already reached.
    env.advance(1.0);
    env.advance(1.0);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 31).size() == 3; }));
    EXPECT_FALSE(server->isContinuing(31));

    // Bluetooth lists: both stopped by one request 42.
    ask(38, "BluetoothAction?method=getSearchDevices");
    ask(39, "BluetoothAction?method=getBondedDevices");
    EXPECT_TRUE(server->isContinuing(38));
    EXPECT_TRUE(server->isContinuing(39));
    ask(42, "BluetoothAction?method=stopRequestAgain");
    EXPECT_FALSE(server->isContinuing(38));
    EXPECT_FALSE(server->isContinuing(39));
}

// A download with a hold waits there, however many progress replies the phone hears, until the
// phone stops asking (the screen that followed it has gone); the next replies move it on.
TEST_F(ControlServerTest, AHeldDownloadWaitsUntilThePhoneStopsAskingForItsProgress) {
    server->setContinuousInterval(1.0);
    server->updateState([](sim::BoxState& s) {
        s.progressStep = 25;
        s.downloadHold = 50;
    });
    ask(25, "UpdateAction?method=startDownload");
    // With steps of 25 and a hold at 50, the answers run 0, 25, 50 and then stay at 50.
    ASSERT_EQ(ask(27, "UpdateAction?method=getDownloadState")["retInt"], Value(0));
    for (int64_t expected : {25, 50, 50, 50, 50}) {
        // Taken anew in each round, because the values repeat: another 50 only counts if it came
        // in a new frame.
        const size_t before = framesOf("SETTING", 27).size();
        env.advance(1.0);
        ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 27).size() > before; }));
        EXPECT_EQ(framesOf("SETTING", 27).back().json().value()["retInt"], Value(expected));
    }
    // Asking for the result gives the held progress too, and it does not release the hold.
    EXPECT_EQ(ask(22, "UpdateAction?method=getDownloadResult")["retInt"], Value(50));
    ask(28, "UpdateAction?method=stopRequestAgain");
    // Starting to ask again repeats the 50 first. The hold is over by now, so the steps go on with
    // 75 and 100 and then stay at 100.
    ASSERT_EQ(ask(27, "UpdateAction?method=getDownloadState")["retInt"], Value(50));
    for (int64_t expected : {75, 100, 100}) {
        const size_t before = framesOf("SETTING", 27).size();
        env.advance(1.0);
        ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 27).size() > before; }));
        EXPECT_EQ(framesOf("SETTING", 27).back().json().value()["retInt"], Value(expected));
    }
    EXPECT_TRUE(server->state().downloaded);
}

TEST_F(ControlServerTest, ScriptedRepliesReplaceTheBoxsOwn) {
    // A fixed reply stays in place for each later request with this number until it is changed or
    // cleared.
    server->setSettingReply(17, sim::ScriptedReply::error(3, "busy"));
    EXPECT_EQ(ask(17, "VolumeAction?method=getCurrentVolume"),
              Value(Value::Dictionary{{"ret", 3}, {"retInfo", "busy"}}));

    // Queued replies go first, in order, then the fixed one again.
    server->queueSettingReplies(
        17, {sim::ScriptedReply::withJson(Value(Value::Dictionary{{"retInfo", "no ret"}})),
             sim::ScriptedReply::notJson("<html>").asTextRecord()});
    EXPECT_EQ(ask(17, "VolumeAction?method=getCurrentVolume"),
              Value(Value::Dictionary{{"retInfo", "no ret"}}));
    // Sent by hand, since ask() would turn a reply that is not JSON into an empty Value and hide
    // its text and record type.
    phone->send(moduleMessage("SETTING", 17, 0, text("VolumeAction?method=getCurrentVolume")));
    ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 17).size() == 3; }));
    // asTextRecord() changes the record type to 1; the box's own replies carry their data as type
    // 2.
    EXPECT_EQ(framesOf("SETTING", 17)[2].records["data"].type, 1u);
    EXPECT_EQ(framesOf("SETTING", 17)[2].records["data"].text(), "<html>");
    // Both queued replies are used up, so the fixed error 3 is back.
    EXPECT_EQ(ask(17, "VolumeAction?method=getCurrentVolume")["ret"], Value(3));

    // Silence, a reply without "data", and a late reply (virtual clock).
    server->setSettingReply(19, sim::ScriptedReply::silence());
    server->setSettingReply(0, sim::ScriptedReply::noData());
    server->setSettingReply(24, sim::ScriptedReply::error(0, "http://127.0.0.1/notes").after(2.0));
    // The silent and the delayed request go out first, so the reply to request 0 shows that
    // neither holds up those behind it.
    phone->send(moduleMessage("SETTING", 19, 0, text("VolumeAction?method=getMaxVolume")));
    phone->send(moduleMessage("SETTING", 24, 0, text("UpdateAction?method=getReleaseDoc")));
    phone->send(moduleMessage("SETTING", 0, 0, text("AboutAction?method=getSystemInfo")));
    ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 0).size() == 1; }));
    EXPECT_EQ(framesOf("SETTING", 0)[0].records.count("data"), 0u);
    // Just short of the delay of 2.0: nothing may come yet, and the 0.001 added further down
    // completes it.
    env.advance(1.999);
    env.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(framesOf("SETTING", 24).empty());
    env.advance(0.001);
    ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 24).size() == 1; }));
    EXPECT_TRUE(framesOf("SETTING", 19).empty());
    // Four requests with number 17 and one each with 19, 24 and 0. The one met with silence is
    // recorded like the others.
    EXPECT_EQ(server->settingRequests().size(), 7u);

    // A scripted answer leaves the box's state alone; clearing it brings the box back.
    server->setSettingReply(18, sim::ScriptedReply::error(0, ""));
    ask(18, "VolumeAction?method=setVolume&volume=2");
    // The scripted reply said success, yet the volume is still the 8 it started with.
    EXPECT_EQ(server->state().volume, 8);
    server->clearSettingReplies(18);
    ask(18, "VolumeAction?method=setVolume&volume=2");
    EXPECT_EQ(server->state().volume, 2);

    // A reply nobody asked for.
    server->pushSetting(31, sim::ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}})));
    ASSERT_TRUE(env.runUntil([&] { return framesOf("SETTING", 31).size() == 1; }));
}

TEST_F(ControlServerTest, WifiModuleCommandsTravelLittleEndian) {
    // The last header word holds the command. The other words are big-endian, but the module reads
    // this one low byte first, so the bytes 01 00 01 00 stand for 0x00010001. With no data record
    // the length is 12 + 46 + 40 = 98, or 0x62.
    const Data scan = wire({"12345678 00010000 00000062 FFFFFFF3 00000000 01000100",
                            "00000001 00000006 '__TO__ 0000001C '127.0.0.1:com.kavrin.connmgr",
                            "00000001 00000008 '__FROM__ 00000014 'x:com.kavrin.connmgr"});
    phone->send(scan);
    ASSERT_TRUE(waitFrames(1));
    WireFrame list = phone->frames()[0];
    EXPECT_EQ(list.module(), kWifi);
    // The third byte separates the kinds of message: 01 in a request, 02 in its reply and 03 in a
    // push. The first byte of a reply repeats that of the request.
    EXPECT_EQ(list.argument2Bytes(), wire({"01000200"}));
    EXPECT_EQ(list.argument1, 0u);
    const Value routers = list.json().value();
    EXPECT_EQ(routers["deviceList"].count(), 4u);
    EXPECT_EQ(routers["currentDevice"]["ssid"], Value("HomeNet"));
    EXPECT_EQ(routers["deviceList"][1]["mac"], Value("A0:63:91:2C:10:02"));
    ASSERT_TRUE(server->received()[0].wifiCommand);
    EXPECT_EQ(*server->received()[0].wifiCommand, sim::kWifiScan);

    // A wrong password: the connect result and a state push, both off Wi-Fi, "message" 1.
    auto connect = [&](const std::string& json) {
        // moduleMessage writes the number high byte first, so 0x02000100 goes out as the bytes 02
        // 00 01 00.
        phone->send(moduleMessage(kWifi, 0, 0x02000100, text(json)));
    };
    connect(R"({"ssid":"Neighbour-5G","mac":"A0:63:91:2C:10:03","security":2,"pwd":"wrong"})");
    // A connect request brings two frames, the result and then the state push, so the total goes
    // from 1 to 3 here and to 5 after the next one.
    ASSERT_TRUE(waitFrames(3));
    WireFrame result = phone->frames()[1];
    WireFrame push = phone->frames()[2];
    EXPECT_EQ(result.argument2Bytes(), wire({"02000200"}));
    EXPECT_EQ(result.json().value()["state"], Value(0));
    EXPECT_EQ(result.json().value()["message"], Value(1));
    EXPECT_EQ(push.argument2Bytes(), wire({"01000300"}));
    EXPECT_EQ(push.json().value()["wifistate"], Value(0));
    EXPECT_EQ(push.json().value()["device"]["message"], Value(1));

    connect(R"({"ssid":"Cafe Open","mac":"A0:63:91:2C:10:02","security":0,"pwd":""})");
    ASSERT_TRUE(waitFrames(5));
    EXPECT_EQ(phone->frames()[3].json().value()["state"], Value(1));
    EXPECT_EQ(phone->frames()[4].json().value()["device"]["ssid"], Value("Cafe Open"));

    // The state request, with the box wired as well; then the phone introduces itself.
    server->updateState([](sim::BoxState& s) { s.ethernet = true; });
    phone->send(moduleMessage(kWifi, 0, 0x04000100, std::nullopt));
    ASSERT_TRUE(waitFrames(6));
    EXPECT_EQ(phone->frames()[5].argument2Bytes(), wire({"04000200"}));
    // Wi-Fi counts as 1 and the cable as 2, so a box on both reports 3.
    EXPECT_EQ(phone->frames()[5].json().value()["state"], Value(3));
    phone->send(moduleMessage(kWifi, 0, 0x03000100, text(R"({"mode":"iPhone7,2","name":"Ann"})")));
    ASSERT_TRUE(waitFrames(7));
    // The introduction gets no reply of its own kind; the box answers it with a state push.
    EXPECT_EQ(phone->frames()[6].argument2Bytes(), wire({"01000300"}));
    EXPECT_EQ(server->state().clients.back()["name"], Value("Ann"));

    // Unknown commands are recorded and ignored; a silent module answers nothing.
    phone->send(moduleMessage(kWifi, 0, 0x05000200, std::nullopt));
    server->setModuleSilent(kWifi, true);
    phone->send(scan);
    // Two scans, two connects, the state request, the introduction and the unknown command make
    // seven. Waiting for the record first ensures that the last scan was heard before its silence
    // is checked.
    ASSERT_TRUE(env.runUntil([&] { return server->received().size() == 7; }));
    env.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(phone->frames().size(), 7u);

    // The module is still silent: that setting holds back answers to requests, but not a push made
    // by the test.
    server->pushWifi(sim::kWifiStatePush, Value(Value::Dictionary{{"ethstate", 1}}));
    ASSERT_TRUE(waitFrames(8));
    EXPECT_EQ(phone->frames()[7].argument2Bytes(), wire({"01000300"}));
}

TEST_F(ControlServerTest, LoginAndPayAnswersTheConnectionRequest) {
    // The message inside the frame has a 16-byte header whose third word is its number and whose
    // fourth is the body length: 4 bytes of text length plus 19 characters make 23, or 0x17.
    const Data request = wire({"00000000 00000000 00002774 00000017 00000013 '0123456789abcdefghi"});
    auto reply = exchange("LoginAndPay", request);
    ASSERT_TRUE(reply);
    // ConnectionResponse read field by field.
    const Data& r = *reply;
    ASSERT_GE(r.size(), 28u);
    EXPECT_EQ(controltest::be32(r, 8), 10111u);
    EXPECT_EQ(controltest::be32(r, 12), r.size() - 16);
    EXPECT_EQ(controltest::be32(r, 16), 0u);  // sensor
    EXPECT_EQ(controltest::be32(r, 20), 0u);  // mirrored screen shown
    EXPECT_EQ(controltest::be32(r, 24), 1u);  // super administrator
    size_t at = 28;
    std::vector<std::string> texts;
    // The three texts follow each other, each with a 32-bit length in front and no padding, so
    // `at` moves on by 4 + n. Ending exactly at the size shows that nothing comes after the last
    // one.
    for (int i = 0; i < 3; ++i) {
        const uint32_t n = controltest::be32(r, at);
        texts.emplace_back(r.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           r.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
        at += 4 + n;
    }
    EXPECT_EQ(at, r.size());
    EXPECT_EQ(texts, (std::vector<std::string>{"HomeNet", "Player", "127.0.0.1"}));

    // A new name for this phone, then the response carries it.
    const Data change = wire({"00000000 00000000 00002789 00000025 00000004 00000013 '0123456789abcdefghi",
                              "00000000 00000002 'Jo"});
    reply = exchange("LoginAndPay", change);
    ASSERT_TRUE(reply);
    // The reply has the number after the request's, 0x278A to 0x2789, and a body of one word, 1.
    EXPECT_EQ(*reply, wire({"00000000 00000000 0000278A 00000004 00000001"}));
    reply = exchange("LoginAndPay", request);
    ASSERT_TRUE(reply);
    // The name is found from the end: the address text behind it takes 4 + 9 = 13 bytes, so the
    // two letters lie between 15 and 13 bytes before the end.
    EXPECT_EQ(Data(reply->end() - 15, reply->end() - 13), text("Jo"));

    reply = exchange("LoginAndPay", wire({"00000000 00000000 0000278F 00000008 00000000 00000000"}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(controltest::be32(*reply, 8), 10128u);
    // 16 bytes of header and 16 of body.
    EXPECT_EQ(reply->size(), 32u);

    // A scripted response, and the box's own pushes.
    server->setConnectionResponse(sim::control::ConnectionResponseFields{1, 1, 0, "", "", ""});
    reply = exchange("LoginAndPay", request);
    ASSERT_TRUE(reply);
    // The scripted fields go out in the order given: the second one, 1, lands at byte 20, where
    // the box's own answer had 0.
    EXPECT_EQ(controltest::be32(*reply, 20), 1u);
    // This push comes from the same module as the replies above, so it is told apart by the count,
    // not by its name.
    const size_t before = framesOf("LoginAndPay").size();
    server->pushByteMessage("LoginAndPay", sim::control::motion(1, "a", "bc"));
    ASSERT_TRUE(env.runUntil([&] { return framesOf("LoginAndPay").size() == before + 1; }));
    EXPECT_EQ(framesOf("LoginAndPay").back().records["data"].data,
              wire({"00000000 00000000 00002787 0000000F 00000001 00000001 61 00000002 6263"}));
}

TEST_F(ControlServerTest, TextEntryFollowsThePhonesMessages) {
    const Value field(Value::Dictionary{{"inputType", 129}, {"imeOptions", 6}, {"hintText", "Password"}});
    server->beginTextEntry(field);
    ASSERT_TRUE(env.runUntil([&] { return framesOf("RemoteInput").size() == 1; }));
    // Starting the entry sends message 10113 without being asked. It has to arrive before
    // exchange() is used, or it would be taken for the reply.
    EXPECT_EQ(controltest::be32(framesOf("RemoteInput")[0].records["data"].data, 8), 10113u);

    // The phone's UUID asks for the field's description.
    auto reply = exchange("RemoteInput", wire({"00000000 00000000 0000277D 00000008 00000004 'abcd"}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(controltest::be32(*reply, 8), 10112u);
    // The description fills the body as bare JSON, with no text length in front, so it runs from
    // byte 16 to the end.
    EXPECT_EQ(Value::fromJSON(std::string(reply->begin() + 16, reply->end())), field);

    phone->send(moduleMessage("RemoteInput", 0, 0,
                              wire({"00000000 00000000 0000277B 0000000A 00000002 00000002 'ab"})));
    // The server sends nothing the test could wait for after a text message, so the state itself
    // is watched.
    ASSERT_TRUE(env.runUntil([&] { return server->state().textEntry.text == "ab"; }));
    EXPECT_EQ(server->state().textEntry.cursorPosition, 2);

    // Done, then the cancel that follows it: the box ends the entry with its own action message.
    phone->send(moduleMessage("RemoteInput", 0, 0, wire({"00000000 00000000 0000277C 00000004 00000006"})));
    reply = exchange("RemoteInput", wire({"00000000 00000000 0000277C 00000004 00000001"}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(controltest::be32(*reply, 8), 10108u);
    EXPECT_FALSE(server->state().textEntry.open);
    // Both actions are kept in order; the 6 is the same value as the field's imeOptions.
    EXPECT_EQ(server->state().textEntry.actions, (std::vector<int32_t>{6, 1}));
}

TEST_F(ControlServerTest, KeepAlivesAreRecordedWithTheirTimesAndNotAnswered) {
    // A keep-alive differs from a request in its `what` word, FFFFFFF4 in place of FFFFFFF3, and
    // has no data record.
    const Data keepAlive =
        controltest::frame(0, 0,
                           {controltest::record(1, "__TO__", text("127.0.0.1:__ALIVE_TIMER__")),
                            controltest::record(1, "__FROM__", text("x:__ALIVE_TIMER__"))},
                           0xFFFFFFF4);
    phone->send(keepAlive);
    ASSERT_TRUE(env.runUntil([&] { return server->keepAliveTimes().size() == 1; }));
    // The first keep-alive must be recorded before the clock moves, otherwise both could get the
    // later time.
    env.advance(5.0);
    phone->send(keepAlive);
    ASSERT_TRUE(env.runUntil([&] { return server->keepAliveTimes().size() == 2; }));
    const auto times = server->keepAliveTimes();
    EXPECT_DOUBLE_EQ(times[1] - times[0], 5.0);
    env.runUntil([] { return false; }, 0.05);
    // Nothing else was sent in this test, so a single byte here would be an answer to a
    // keep-alive.
    EXPECT_TRUE(phone->bytes.empty());
}

TEST_F(ControlServerTest, ABoundedRecordKeepsTheLatestFrames) {
    server->setRecordCapacity(2);
    for (uint32_t volume = 1; volume <= 5; ++volume) {
        ask(18, "VolumeAction?method=setVolume&volume=" + std::to_string(volume));
    }
    const auto requests = server->settingRequests();
    // The record may run a little over its capacity between clean-ups: with a capacity of 2 the
    // test accepts two or three entries, but not four.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_LT(requests.size(), 4u);
    EXPECT_EQ(requests.back().parameter("volume"), "5");
    EXPECT_LT(server->sent().size(), 4u);
    // The list of connections is not cut along with the frames.
    EXPECT_EQ(server->connections().size(), 1u);
}

TEST_F(ControlServerTest, ARecordBoundedInBytesStaysUnderItsBound) {
    constexpr size_t kBound = size_t{1} << 20;
    // A thousand frames are never reached with ten requests, so it is the bound in bytes that
    // makes the record drop old ones.
    server->setRecordCapacity(1000, kBound);
    const std::string large(100 * 1024, 'x');  // no '?': answered with "ret" 3
    // The number in front makes each text different, so the last one can be recognised by its 9.
    // Ten texts of 102,400 bytes stay just under the 1,048,576 of the bound, so how many are kept
    // cannot be worked out from the text sizes alone.
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(ask(19, std::to_string(i) + large)["ret"], Value(3));
        // Checked after every request, because the bound must hold all the time and not just at
        // the end.
        EXPECT_LE(server->recordedBytes(), kBound);
    }
    const auto requests = server->settingRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_LT(requests.size(), 10u);
    EXPECT_EQ(requests.back().text.substr(0, 1), "9");
    // A frame that alone breaks the bound is not kept.
    ask(19, std::string(kBound, 'y'));
    EXPECT_LE(server->recordedBytes(), kBound);
    server->clearRecord();
    EXPECT_EQ(server->recordedBytes(), 0u);
}

// What the phone sends reaches the box's log masked, escaped and cut: one short line per frame.
TEST_F(ControlServerTest, LogLinesHoldNoPasswordAndNothingRaw) {
    // Shared with the logger, which the server still calls when it stops after the test.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto log = std::make_shared<Log>();
    // The lambda holds its own share of the log, so the lines and the mutex live as long as the
    // server keeps the logger.
    server->setLogger([log](const std::string& line) {
        std::lock_guard lock(log->mutex);
        log->lines.push_back(line);
    });
    // Three spellings a plain search for \"password=\" would miss: an encoded & and =, a name in
    // capitals, and an = written as %3d in a text without a question mark.
    ask(34, "WifiAction?method=modifyPairPassword%26password%3D87654321");
    ask(34, "WifiAction?method=modifyPairPassword&PASSWORD=87654321");
    ask(32, "WifiAction&Password%3d87654321&position=1");
    ask(19, std::string(1 << 20, 'g'));
    phone->send(moduleMessage("evil\nmodule\x1b[2J", 0, 0, text("x")));
    // The last frame was sent without waiting for an answer, so the test waits until all five have
    // been recorded before it reads the lines.
    ASSERT_TRUE(env.runUntil([&] { return server->received().size() == 5; }));
    // Held to the end of the test body and released before TearDown stops the server, whose logger
    // takes the same mutex.
    std::lock_guard lock(log->mutex);
    const auto& lines = log->lines;
    ASSERT_GE(lines.size(), 5u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("87654321"), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        // One of the requests carried a text of 1 MiB, so this holds only if the line is cut.
        EXPECT_LT(line.size(), 300u);
    }
    // The newline and the escape character must still be readable in the line, written out as \\n
    // and \\x1b.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("frame for module \"evil\\nmodule\\x1b[2J\"") != std::string::npos;
    }));
}

TEST_F(ControlServerTest, PhoneGarbageIsSteppedOverAndTheFrameBehindItAnswered) {
    // Three pieces in one write: three stray bytes, an empty frame with a version the server does
    // not take, and a proper request that has to be found behind them.
    phone->send(wire({"AABBCC"}) + controltest::frame(0, 0, {}, 0xFFFFFFF3, 0x00020000) +
                moduleMessage("SETTING", 19, 0, text("VolumeAction?method=getMaxVolume")));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(phone->frames()[0].json().value()["retInt"], Value(15));
    const auto events = server->streamEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, sim::control::ReaderEvent::Kind::DirtyData);
    EXPECT_EQ(events[0].bytes, 3u);
    EXPECT_EQ(events[1].kind, sim::control::ReaderEvent::Kind::WrongVersion);
    EXPECT_EQ(events[1].word, 0x00020000u);
    // The empty frame is 24 bytes long. Its magic word of 4 bytes was accepted before the version
    // was refused, which leaves 20 to skip up to the next frame.
    EXPECT_EQ(events[2].bytes, 20u);
}

TEST_F(ControlServerTest, FaultsReachThePhone) {
    server->sendRaw(wire({"DEADBEEF"}));
    ASSERT_TRUE(env.runUntil([&] { return phone->bytes.size() == 4; }));
    EXPECT_EQ(phone->bytes, wire({"DEADBEEF"}));
    // Emptied so that the sizes compared below count the next reply alone.
    phone->bytes.clear();

    sim::OutgoingFaults faults;
    faults.garbageBefore = wire({"0102"});
    faults.version = 0x00020000;
    faults.chunkSize = 5;
    server->setOutgoingFaults(faults);
    phone->send(moduleMessage("SETTING", 17, 0, text("VolumeAction?method=getCurrentVolume")));
    // The reply comes in pieces of 5 bytes, so the test waits for the full size the server
    // recorded, garbage included. The check for more than 2 bytes comes first: by then a reply has
    // been sent, and sent().back() is the one arriving.
    ASSERT_TRUE(env.runUntil([&] {
        return phone->bytes.size() > 2 && phone->bytes.size() == server->sent().back().bytes.size();
    }));
    EXPECT_EQ(Data(phone->bytes.begin(), phone->bytes.begin() + 2), wire({"0102"}));
    const Data rest(phone->bytes.begin() + 2, phone->bytes.end());
    ASSERT_EQ(controltest::cutFrames(rest).size(), 1u);
    EXPECT_EQ(controltest::cutFrames(rest)[0].version, 0x00020000u);
    // Takes the garbage, the version and the chunks away again before the connection tests that
    // follow.
    server->setOutgoingFaults({});

    // The box closes the connection.
    server->closeConnections();
    ASSERT_TRUE(env.runUntil([&] { return phone->disconnected; }));
    EXPECT_EQ(server->openConnectionCount(), 0u);
    EXPECT_EQ(server->connections()[0].closeReason, "box");

    // A refused connection while the box is not listening, then the same port again.
    server->stopListening();
    // port() still gives the number while the server is not listening. The refused phone ends up
    // disconnected without ever having been connected.
    auto refused = Phone::connect(server->port());
    ASSERT_TRUE(env.runUntil([&] { return refused->disconnected; }));
    EXPECT_FALSE(refused->connected);
    ASSERT_TRUE(server->resumeListening());
    auto again = Phone::connect(server->port());
    ASSERT_TRUE(env.runUntil([&] { return again->connected && server->openConnectionCount() == 1; }));
    // The phone of the fixture and this one; the refused attempt never became a connection.
    EXPECT_EQ(server->connections().size(), 2u);
}

TEST_F(ControlServerTest, ASilentPhoneIsClosedAfterTheIdleTime) {
    server->setIdleTimeout(15.0);
    auto idle = Phone::connect(server->port());
    ASSERT_TRUE(env.runUntil([&] { return idle->connected && server->openConnectionCount() == 2; }));
    // Ten seconds in, the request below starts the idle time again, so the limit of 15 counts from
    // there and not from the connect.
    env.advance(10.0);
    idle->send(moduleMessage("SETTING", 19, 0, text("VolumeAction?method=getMaxVolume")));
    ASSERT_TRUE(env.runUntil([&] { return idle->frames().size() == 1; }));
    // 24.9 seconds after connecting but only 14.9 after the request: still open. The 0.1 added
    // below reaches the limit.
    env.advance(14.9);
    env.runUntil([] { return false; }, 0.05);
    EXPECT_FALSE(idle->disconnected);
    env.advance(0.1);
    ASSERT_TRUE(env.runUntil([&] { return idle->disconnected; }));
    // Connections are listed in the order they were made: 0 is the fixture's phone and 1 is this
    // one.
    EXPECT_EQ(server->connections()[1].closeReason, "idle");
}

TEST(ControlServerBoxTest, RunsAsAPartOfASimulatedBox) {
    platform::testing::TestEnvironment env;
    sim::BoxProfile profile;
    profile.host = "127.0.0.2";
    profile.serialNumber = "QD-CONTROL";
    profile.discoveryPort = 0;
    profile.remoteControlPort = 0;
    profile.controlPort = 0;
    sim::SimulatedBox box(profile);
    std::vector<std::string> lines;
    std::mutex linesMutex;
    box.setLogger([&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    // Created without a port or a profile: the box it is attached to supplies host, serial number
    // and port, so attach() has to come before start().
    auto control = std::make_shared<sim::ControlServer>();
    box.attach(control);
    ASSERT_TRUE(box.start());
    ASSERT_NE(box.profile().controlPort, 0);
    // The profile asked for port 0, and the port the server got is written back into the box's
    // profile.
    EXPECT_EQ(box.profile().controlPort, control->port());

    auto phone = Phone::connect(control->port(), "127.0.0.2");
    ASSERT_TRUE(env.runUntil([&] { return phone->connected; }));
    phone->send(moduleMessage("SETTING", 0, 0, text("AboutAction?method=getSystemInfo")));
    ASSERT_TRUE(env.runUntil([&] { return phone->frames().size() == 1; }));
    const WireFrame reply = phone->frames()[0];
    // The reply is const, so the records are read with at(), which does not insert a missing key
    // as [] would.
    EXPECT_EQ(reply.records.at("__FROM__").text(), "127.0.0.2:SETTING");
    EXPECT_EQ(reply.json().value()["serial"], Value("QD-CONTROL"));
    // Stopping the box also stops the server attached to it.
    box.stop();
    EXPECT_FALSE(control->isRunning());
    std::lock_guard lock(linesMutex);
    // The server had no logger of its own set; its lines come out through the box's.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("SETTING 0 AboutAction?method=getSystemInfo") != std::string::npos;
    }));
}

}  // namespace
