// The box model's requests end to end: a simulated box on loopback (heartbeat responder and the
// stateful control server), the phone linked to it through the heartbeat link, the control channel
// made by the hub, and each request's effect on the box model, its notifications and its
// completion.
#include <gtest/gtest.h>

#include <atomic>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "platform/device/WiFi.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"
#include "tests/app/Models/DefaultTCP/LinkSettling.h"

namespace quendle {
namespace {

using platform::Value;

// The initializer registers the environment before main runs, and the constant exists only to
// trigger it. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

// The box model discovery would make from the simulated box's reply.
std::shared_ptr<Quendle> boxModel(const sim::BoxProfile& profile) {
    const std::string body =
        Value(Value::Dictionary{{"serialnum", profile.serialNumber},
                                {"brand", profile.brand},
                                {"producer", profile.producer},
                                {"type", 3},
                                {"apName", profile.apName},
                                {"heartaddr", static_cast<uint64_t>(profile.heartbeatPort)}})
            .toJSON()
            .value_or("{}");
    // The datagram is five big-endian words, 20 bytes, followed by the JSON text. The last word is
    // the length of that text in bytes, so it has to be computed after the body is complete.
    platform::Data datagram;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(body.size())}) {
        wire::appendU32BE(datagram, word);
    }
    datagram.insert(datagram.end(), body.begin(), body.end());
    BroadcastResponse response(wire::Bytes(datagram.data(), datagram.size()), std::string("HomeNetwork"));
    // The body carries the heartbeat port but no host, so the host is set on the response before
    // the model is built from it.
    response.setHost(profile.host);
    return std::make_shared<Quendle>(response);
}

sim::BoxProfile loopbackProfile() {
    sim::BoxProfile profile;
    profile.serialNumber = "QD-CONTROL";
    // Port 0 leaves the choice of a free port to the system, so tests do not compete for fixed
    // ports. The real numbers exist only once the box has started.
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    profile.serveRemoteControl = false;
    return profile;
}

// Notifications with the thread they arrived on.
class Notifications {
public:
    // The observers write into this object through the captured pointer, so it has to stay in
    // place for as long as they are registered.
    explicit Notifications(std::vector<std::string> names) {
        for (auto& name : names) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const platform::Notification& n) {
                    // Some notifications arrive off the main thread while the test reads the
                    // entries, so both sides take the lock.
                    std::lock_guard lock(mutex_);
                    entries_.push_back({n.name(), n.userInfo(), platform::DispatchQueue::isMainThread()});
                }));
        }
    }
    // Observers are removed before the members go away; a notification posted later would
    // otherwise write into a destroyed object.
    ~Notifications() {
        for (auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    struct Entry {
        std::string name;
        Value::Dictionary userInfo;
        bool onMain;
    };
    // Returns copies made under the lock, so a test can go through them while further
    // notifications are being added.
    std::vector<Entry> entries(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Entry> out;
        for (const auto& e : entries_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    size_t count(const std::string& name) const { return entries(name).size(); }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens_;
};

// The outcome of a completion, filled on the main thread.
struct Outcome {
    bool done = false;
    bool onMain = false;
    std::optional<platform::Error> error;
    // The callback writes through the captured pointer, so the Outcome must still exist when the
    // completion runs. Nothing resets `done`, so each request needs an Outcome of its own; a
    // reused one would end the next wait at once.
    QuendleCompletion completion() {
        return [this](const std::optional<platform::Error>& e) {
            done = true;
            onMain = platform::DispatchQueue::isMainThread();
            error = e;
        };
    }
};

class QuendleRequestsTest : public ::testing::Test {
protected:
    // The order matters: the control server is attached before the box starts, its port is put
    // into the settings before linking, because the hub makes the channel from the link, and the
    // box model is built after the start so that it carries the real heartbeat port.
    void SetUp() override {
        platform::WiFi::setProvider(wifi);
        simulated.attach(control);
        ASSERT_TRUE(simulated.start());
        AppSettings::setOverride(AppSettings::Key::ControlPort, Value(static_cast<int64_t>(control->port())));
        box = boxModel(simulated.profile());
        link->linkToQuendle(box);
        ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
        channel = ApplicationManager::sharedManager()->defaultTCPManager();
        ASSERT_TRUE(channel);
        // What linking starts settles before each test starts from a clean record: the phone's
        // client information (and the box's state push), and the device information that the hub
        // asks for at link state 3.
        ASSERT_TRUE(quendle::testing::waitForLinkingToSettle(env, *control, *box));
        // The tests compare whole lists of requests, so whatever linking itself sent must be gone
        // from the record first.
        control->clearRecord();
    }
    // The link is taken down while the box is still running, and the hub and channel are released
    // before the box stops. The setting overrides and the Wi-Fi provider are process-wide, so they
    // are reset for the next test.
    void TearDown() override {
        link->clearup();
        // Waits for the unlinked state and for the socket to be gone, for at most 2 seconds. The
        // result is ignored, so a slow unlink does not fail the test by itself.
        env.runUntil(
            [&] { return link->heartbeatState() == HeartbeatStateUnlinked && !link->heartbeatUDPSocket(); },
            2.0);
        ApplicationManager::sharedManager()->clean();
        channel.reset();
        simulated.stop();
        AppSettings::clearOverrides();
        platform::WiFi::setProvider(nullptr);
    }

    // Runs until the completion has run (the reply is I/O).
    bool waitFor(const Outcome& outcome) {
        return env.runUntil([&] { return outcome.done; });
    }
    // Texts in the order in which the control server recorded them, counted from the last
    // clearRecord().
    std::vector<std::string> requestTexts() {
        std::vector<std::string> out;
        for (const auto& r : control->settingRequests()) out.push_back(r.text);
        return out;
    }

    // Declared first so that it is built before the other members and destroyed after them; the
    // box, link and channel all run under its clock.
    platform::testing::TestEnvironment env;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    sim::SimulatedBox simulated{loopbackProfile()};
    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::shared_ptr<LinkManager> link = LinkManager::shared();
    std::shared_ptr<Quendle> box;
    std::shared_ptr<DefaultTCPManager> channel;
};

TEST_F(QuendleRequestsTest, VolumeIsReadSetAndRefusedAsTheBoxSays) {
    Outcome fetched;
    // One fetch is a chain of two requests, the maximum and then the current volume, and its
    // completion runs once at the end. The request list further down shows both.
    fetchVolumeWithCompletion(box, fetched.completion());
    ASSERT_TRUE(waitFor(fetched));
    EXPECT_FALSE(fetched.error);
    EXPECT_TRUE(fetched.onMain);
    EXPECT_EQ(box->volumeMaximumValue(), 15);
    EXPECT_EQ(box->volume(), 8);

    Outcome set;
    changeVolumeToValue(box, 5, set.completion());
    ASSERT_TRUE(waitFor(set));
    EXPECT_FALSE(set.error);
    EXPECT_TRUE(set.onMain);
    EXPECT_EQ(box->volume(), 5);
    EXPECT_EQ(control->state().volume, 5);
    EXPECT_EQ(requestTexts(), (std::vector<std::string>{"VolumeAction?method=getMaxVolume",
                                                        "VolumeAction?method=getCurrentVolume",
                                                        "VolumeAction?method=setVolume&volume=5"}));

    // A refusal becomes the box model's error and leaves the volume alone.
    control->setSettingReply(18, sim::ScriptedReply::error(3, "busy"));
    Outcome refused;
    changeVolumeToValue(box, 9, refused.completion());
    ASSERT_TRUE(waitFor(refused));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), "Quendle");
    EXPECT_EQ(refused.error->code(), 3);
    EXPECT_EQ(refused.error->localizedDescription(), "busy");
    // The 5 comes from the earlier accepted change. A 9 here would mean that the value was stored
    // before the box had agreed.
    EXPECT_EQ(box->volume(), 5);

    // A current volume of 0 ends the chain with the box model's own error.
    control->updateState([](sim::BoxState& s) { s.volume = 0; });
    Outcome silent;
    fetchVolumeWithCompletion(box, silent.completion());
    ASSERT_TRUE(waitFor(silent));
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->code(), QuendleVolumeErrorCode);
    EXPECT_EQ(silent.error->localizedDescription(), "Volume is negative");
    // The maximum was read before the chain failed and stays at 15, while the volume keeps its
    // last good value of 5 instead of taking the reported 0.
    EXPECT_EQ(box->volumeMaximumValue(), 15);
    EXPECT_EQ(box->volume(), 5);

    Outcome up;
    turnUpVolumeWithCompletion(box, up.completion());
    ASSERT_TRUE(waitFor(up));
    EXPECT_FALSE(up.error);
    // The step up leaves the new value to the box, so the test looks at the method sent and not at
    // a number.
    EXPECT_EQ(control->settingRequests().back().method, "upVolume");
}

TEST_F(QuendleRequestsTest, ResolutionAndPictureTuning) {
    Notifications notes(
        {QuendleHDMIModeDidUpdateNotification, QuendleVideoOutputTuningModeDidUpdateNotification});
    control->updateState([](sim::BoxState& s) {
        s.hdmiMode = 3;
        s.fourKSupported = true;
    });
    Outcome fetched;
    fetchHDMIInfoWithCompletion(box, fetched.completion());
    ASSERT_TRUE(waitFor(fetched));
    EXPECT_FALSE(fetched.error);
    EXPECT_EQ(box->HDMIMode(), 3);
    EXPECT_TRUE(box->fourKDisplaySupported());

    // The mode is stored and announced before the request leaves; a mode beyond 4 sends nothing.
    const size_t before = notes.count(QuendleHDMIModeDidUpdateNotification);
    changeHDMIModeToValue(box, 2);
    // Checked without running the environment in between, which shows that the notification is
    // posted inside the call itself.
    EXPECT_EQ(notes.count(QuendleHDMIModeDidUpdateNotification), before + 1);
    EXPECT_EQ(box->HDMIMode(), 2);
    ASSERT_TRUE(env.runUntil([&] { return control->state().hdmiMode == 2; }));
    // The request number is the mode plus 12, so mode 2 goes out as 14.
    EXPECT_EQ(control->settingRequests().back().number, 14u);
    // Mode 7 is still stored and announced, although no request follows; the number list below has
    // no entry for it.
    changeHDMIModeToValue(box, 7);
    EXPECT_EQ(notes.count(QuendleHDMIModeDidUpdateNotification), before + 2);
    EXPECT_EQ(box->HDMIMode(), 7);

    // A zoom step, and after its reply the tuning state is read again.
    tuneVideoOutputWithType(box, 4);
    ASSERT_TRUE(
        env.runUntil([&] { return notes.count(QuendleVideoOutputTuningModeDidUpdateNotification) == 1; }));
    std::vector<uint32_t> numbers;
    for (const auto& r : control->settingRequests()) numbers.push_back(r.number);
    // In order: 11 from the HDMI fetch, 14 for mode 2, 10 for zoom step 4 and 5 for reading the
    // tuning state again. Waiting for the tuning notification first makes sure that the last reply
    // has been handled.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{11, 14, 10, 5}));
    // The tuning mode runs opposite to the box's flag: automatic zoom on gives 0, off gives 1.
    EXPECT_EQ(box->videoOutputTuningMode(), control->state().autoZoom ? 0 : 1);
    EXPECT_TRUE(notes.entries(QuendleVideoOutputTuningModeDidUpdateNotification)[0].onMain);
}

TEST_F(QuendleRequestsTest, DeviceInformationFillsTheBoxModelAndIsAnnouncedOffTheMainThread) {
    Notifications notes({QuendleDeviceInfoDidUpdateNotification});
    Outcome fetched;
    fetchDeviceInfoWithCompletion(box, fetched.completion());
    ASSERT_TRUE(waitFor(fetched));
    EXPECT_FALSE(fetched.error);
    const auto state = control->state();
    EXPECT_EQ(box->systemMemory(), "8.00 GB");
    EXPECT_EQ(box->availableMemory(), "5.12 GB");
    EXPECT_EQ(box->androidVersion(), state.androidVersion);
    EXPECT_EQ(box->systemVersion(), state.systemVersion);
    EXPECT_EQ(box->serialNumber(), "QD-CONTROL");
    EXPECT_TRUE(box->model().has_value());
    // The announcement comes from another thread than the completion, so a finished fetch does not
    // prove that it has arrived; it gets its own wait.
    ASSERT_TRUE(env.runUntil([&] { return notes.count(QuendleDeviceInfoDidUpdateNotification) >= 1; }));
    for (const auto& e : notes.entries(QuendleDeviceInfoDidUpdateNotification)) EXPECT_FALSE(e.onMain);

    // A reply that is not JSON must still end the request with an error in the box model's own
    // domain, or the caller would wait for ever.
    control->setSettingReply(0, sim::ScriptedReply::notJson("<busy>"));
    Outcome failed;
    fetchDeviceInfoWithCompletion(box, failed.completion());
    ASSERT_TRUE(waitFor(failed));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), "Quendle");
}

TEST_F(QuendleRequestsTest, NetworksFromTheWifiModuleAndTheSettingsScanAndForgettingTheCurrentRouter) {
    Notifications notes({QuendleWiFiListNotification, QuendleSettingsRouterListDidUpdateNotification,
                         QuendleIsEthernetDidUpdateNotification,
                         QuendleHomeNetworkStateDidUpdateNotification});
    // This is a copy taken before anything changes, so state.currentSsid still names the joined
    // router after the box has forgotten it.
    const auto state = control->state();
    ASSERT_FALSE(state.currentSsid.empty());

    // The Wi-Fi module's router list arrives on the channel's callback queue.
    scanWiFi(box);
    ASSERT_TRUE(env.runUntil([&] { return notes.count(QuendleWiFiListNotification) == 1; }));
    EXPECT_FALSE(notes.entries(QuendleWiFiListNotification)[0].onMain);
    EXPECT_EQ(box->routerList()["deviceList"].count(), state.routers.size());
    EXPECT_EQ(box->currentRouter()["ssid"].stringOr(""), state.currentSsid);

    // Request 31 is continuous: the box reports three rounds, one a second, each applied on the
    // main thread.
    scanSettingsWifi(box);
    for (size_t round = 1; round <= 3; ++round) {
        ASSERT_TRUE(env.runUntil(
            [&] { return notes.count(QuendleSettingsRouterListDidUpdateNotification) == round; }));
        // The first round needs no time to pass, so the clock moves on only after rounds 1 and 2.
        // The wait is for an exact count, so each round is seen before the next one is released.
        if (round < 3) env.advance(1.0);
    }
    // Every round reports the wired flag along with the list, hence one such notification per
    // round.
    EXPECT_EQ(notes.count(QuendleIsEthernetDidUpdateNotification), 3u);
    for (const auto& e : notes.entries(QuendleSettingsRouterListDidUpdateNotification)) EXPECT_TRUE(e.onMain);
    const Value list = box->settingsRouterList();
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.count(), state.routers.size());
    EXPECT_FALSE(box->isEthernet());

    // Forgetting the router the box is on clears the current router and bit 0 of the state.
    Value joined, other;
    for (const auto& router : *list.arrayIf()) {
        (router["ssid"].stringOr("") == state.currentSsid ? joined : other) = router;
    }
    ASSERT_FALSE(joined.isNull());
    ASSERT_FALSE(other.isNull());
    // -1 means no answer yet, and 0 or 1 is the answer itself, so a refusal can be told from
    // silence. It is atomic so that the callback may come from any thread.
    std::atomic<int> answer{-1};
    forgetRouter(box, joined, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(env.runUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(box->currentRouter().isNull());
    EXPECT_EQ(box->networkState() & 1, 0);
    // The forget's own request (the scan it asks for afterwards may already follow it).
    std::string forgotten;
    for (const auto& r : control->settingRequests())
        if (r.number == 33) forgotten = r.parameter("position");
    // The router is named to the box by its "position" from the settings scan, not by its ssid, so
    // the entry passed in has to come from that list.
    EXPECT_EQ(forgotten, joined["position"].description());
    EXPECT_TRUE(control->state().currentSsid.empty());

    // A refusal answers false.
    control->setSettingReply(33, sim::ScriptedReply::error(1, "no"));
    // Back to "no answer yet"; the 1 from the first forget would end the next wait immediately.
    answer = -1;
    forgetRouter(box, other, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(env.runUntil([&] { return answer != -1; }));
    EXPECT_EQ(answer, 0);

    // The box's own push: a wired box is announced as such on the callback queue. The push sets
    // the wired flag, then the router, then the state, on the link's thread: the wait is for all
    // that the test asserts, not for the first of them.
    const size_t before = notes.count(QuendleIsEthernetDidUpdateNotification);
    control->updateState([](sim::BoxState& s) { s.ethernet = true; });
    control->pushNetworkState();
    ASSERT_TRUE(env.runUntil([&] {
        return box->isEthernet() && (box->networkState() & 2) == 2 &&
               notes.count(QuendleIsEthernetDidUpdateNotification) > before;
    }));
    const auto wired = notes.entries(QuendleIsEthernetDidUpdateNotification);
    // Besides showing that a new notification came, this keeps back() from being called on an
    // empty list.
    ASSERT_GT(wired.size(), before);
    EXPECT_FALSE(wired.back().onMain);
}

TEST_F(QuendleRequestsTest, ReleaseNotesCompleteOnceWithAWebAddressOrNone) {
    // An absent reply means that the control server answers by itself; an absent address means
    // that the completion must be given none.
    struct Case {
        std::optional<sim::ScriptedReply> reply;
        std::optional<std::string> address;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "http://127.0.0.1/quendle/release-notes.html"},
        {sim::ScriptedReply::withJson(
             Value(Value::Dictionary{{"ret", 0}, {"retInfo", "HTTPS://127.0.0.1/n"}})),
         "HTTPS://127.0.0.1/n"},
        {sim::ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}, {"retInfo", ""}})), std::nullopt},
        {sim::ScriptedReply::withJson(
             Value(Value::Dictionary{{"ret", 0}, {"retInfo", "file:///etc/passwd"}})),
         std::nullopt},
        {sim::ScriptedReply::withJson(
             Value(Value::Dictionary{{"ret", 0}, {"retInfo", "javascript:alert(1)"}})),
         std::nullopt},
        // Failures complete too, with none.
        {sim::ScriptedReply::error(2, "no document"), std::nullopt},
        {sim::ScriptedReply::notJson("oops"), std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.reply) {
            control->setSettingReply(24, *c.reply);
        } else {
            // Without this, a reply scripted by an earlier case could answer in place of the
            // server's own.
            control->clearSettingReplies(24);
        }
        int calls = 0;
        // Starts with a text that no case expects, so a completion that passes none is told apart
        // from one that did not set the address.
        std::optional<std::string> address = "unset";
        fetchReleaseNotesWithCompletion(box, [&](const std::optional<std::string>& a) {
            ++calls;
            address = a;
        });
        ASSERT_TRUE(env.runUntil([&] { return calls == 1; }));
        EXPECT_EQ(address, c.address);
    }
}

TEST_F(QuendleRequestsTest, WifiModuleMessagesGoToTheModuleAndRequestsWithoutAChannelAreDropped) {
    scanWiFi(box);
    fetchNetworkState(box);
    connectRouter(box, Value(Value::Dictionary{{"ssid", "Attic"}, {"mac", "aa:bb"}, {"security", 2}}),
                  std::string("pa55word"));
    ASSERT_TRUE(env.runUntil([&] { return control->received(sim::kWifiModule).size() >= 3; }));
    std::vector<uint32_t> commands;
    // A frame without a command is recorded as 0, which makes the comparison fail instead of
    // passing over the frame.
    for (const auto& f : control->received(sim::kWifiModule)) commands.push_back(f.wifiCommand.value_or(0));
    EXPECT_EQ(commands, (std::vector<uint32_t>{0x00010001, 0x00010004, 0x00010002}));
    // The password has to reach the box inside the frame's JSON, and the next check makes sure
    // that sending it leaves no copy in the log.
    EXPECT_EQ((*control->received(sim::kWifiModule).back().json)["pwd"].stringOr(""), "pa55word");
    EXPECT_FALSE(testing::CapturedLog::shared().contains("pa55word"));

    // A new user name is stored and announced at once, then told to the log-in module.
    Notifications names({QuendleUsernameDidUpdateNotification});
    changeUsernameToValue(box, "Ann");
    EXPECT_EQ(box->username(), "Ann");
    EXPECT_EQ(names.count(QuendleUsernameDidUpdateNotification), 1u);
    // The stored name is visible at once, but the log-in message still has to cross the
    // connection. The box files names by phone identifier, so both the name and the "iOS_" prefix
    // are checked.
    ASSERT_TRUE(env.runUntil([&] {
        for (const auto& [phone, name] : control->state().usernames)
            if (name == "Ann" && phone.rfind("iOS_", 0) == 0) return true;
        return false;
    }));

    // Without a channel (the hub dropped it), nothing is sent and no completion runs.
    ApplicationManager::sharedManager()->clean();
    link->clearup();
    ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateUnlinked; }));
    const size_t sent = control->settingRequests().size();
    Outcome dropped;
    fetchVolumeWithCompletion(box, dropped.completion());
    // There is no event to wait for when a request is dropped, so the pending work is run once and
    // then nothing may have changed.
    env.runPending();
    EXPECT_FALSE(dropped.done);
    EXPECT_EQ(control->settingRequests().size(), sent);
}

// ---------------------------------------------------------------- Wi-Fi module frames

// A frame of the Wi-Fi module as the box sends it: its code little-endian in argument2.
DefaultTCPMessage wifiFrame(uint32_t code, const std::string& data) {
    DefaultTCPMessage m;
    // The swap turns 0x00020001 into 0x01000200, so that the argument's bytes carry the code with
    // its lowest byte first.
    m.setArgument2(wire::byteSwap32(code));
    m.setModuleName(WifiConfigure::wifiConfigureModuleName());
    m.putByteArrayValue(wire::asBytes(data), "data");
    return m;
}

// No box is started and no link is made: frames are handed straight to didReadMessage, so each
// effect can be checked right after the call.
struct WifiFramesTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};

TEST_F(WifiFramesTest, RouterListsStatesAndPushesUpdateTheBoxModel) {
    sim::BoxProfile profile = loopbackProfile();
    auto box = boxModel(profile);
    Notifications notes({QuendleWiFiListNotification, QuendleHomeNetworkStateDidUpdateNotification,
                         QuendleIsEthernetDidUpdateNotification,
                         QuendleNetworkStateWifiConnectResponseNotification});

    didReadMessage(*box,
                   wifiFrame(0x00020001, R"({"deviceList":[{"ssid":"A"}],"currentDevice":{"ssid":"A"}})"));
    EXPECT_EQ(box->routerList()["deviceList"].count(), 1u);
    EXPECT_EQ(box->currentRouter()["ssid"].stringOr(""), "A");
    EXPECT_EQ(notes.count(QuendleWiFiListNotification), 1u);

    didReadMessage(*box, wifiFrame(0x00020004, R"({"state":1})"));
    EXPECT_EQ(box->networkState(), 1);

    // A push with Ethernet set marks the box wired whatever the settings scan said.
    box->setIsEthernet(false);
    didReadMessage(*box, wifiFrame(0x00030001, R"({"wifistate":1,"ethstate":1,"device":{"ssid":"B"}})"));
    EXPECT_TRUE(box->isEthernet());
    // The push gives two flags that are combined into one state: Wi-Fi is bit 0 and Ethernet bit
    // 1, so 1 + 2 = 3.
    EXPECT_EQ(box->networkState(), 3);
    EXPECT_EQ(box->currentRouter()["ssid"].stringOr(""), "B");
    const auto states = notes.entries(QuendleHomeNetworkStateDidUpdateNotification);
    // One comes from the state reply and one from the push; the router list reply does not
    // announce a state.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].userInfo.at(HomeNetworkStateUpdateKey).asInt64(), 3);

    didReadMessage(*box, wifiFrame(0x00020002, R"({"message":"wrong password"})"));
    const auto joins = notes.entries(QuendleNetworkStateWifiConnectResponseNotification);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].userInfo.at("message").stringOr(""), "wrong password");

    // Unknown codes, other modules and unreadable JSON.
    didReadMessage(*box, wifiFrame(0x00020005, R"({"state":0})"));
    auto other = wifiFrame(0x00020004, R"({"state":0})");
    other.setModuleName("SETTING");
    didReadMessage(*box, other);
    EXPECT_EQ(box->networkState(), 3);
    didReadMessage(*box, wifiFrame(0x00020004, "not json"));
    // Unreadable JSON in a known frame is not skipped: it counts as a message without fields, so
    // the state becomes 0.
    EXPECT_EQ(box->networkState(), 0);
    didReadMessage(*box, wifiFrame(0x00020001, "not json"));
    // In the same way the earlier router list is replaced by an empty dictionary, which is not the
    // same as null.
    EXPECT_EQ(box->routerList(), Value(Value::Dictionary{}));
}

}  // namespace
}  // namespace quendle
