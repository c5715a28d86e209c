// The box model: what a discovery reply makes of it, the answers derived from it, the replies it
// applies, its update notifications, and its fields read and written from several threads.
#include <gtest/gtest.h>

#include <thread>

#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle::testing {
namespace {

// These tests build box models from discovery members and check three things: the values derived
// from them, the effect of later replies, and the notifications that setters post. The recorder in
// this fixture keeps those notifications with their thread, object and user info, so a test can
// tell a direct post from one made on another queue. The page tests further down use a link
// fixture instead, because the page chosen for a box depends on the link's controller mode as well
// as on the box's own fields. The current box, page makers and setting overrides outlive a single
// model, so tests that change them put them back.
struct QuendleModelTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    NotificationRecorder notes{{QuendleHDMIModeDidUpdateNotification, QuendleWiFiListNotification,
                                QuendleHomeNetworkStateDidUpdateNotification,
                                QuendleDeviceInfoDidUpdateNotification, QuendleUsernameDidUpdateNotification,
                                QuendleIsEthernetDidUpdateNotification}};
};

// Host and port are fixed, so the members passed in are all that differs between boxes built here.
std::shared_ptr<Quendle> withMembers(Value::Dictionary members) {
    return makeQuendle("127.0.0.1", 40000, std::move(members));
}

TEST_F(QuendleModelTest, DiscoveryReplyFieldsAndDerivedAnswers) {
    struct Case {
        const char* name;
        Value::Dictionary members;
        int64_t type;
        bool multiplayer;
        bool simplified;
    };
    const Value none;
    // Odd types support multiplayer. The row with -3 matters because -3 % 2 is -1 in C++, so a
    // test for remainder 1 would miss it. A missing type reads as INT32_MIN, which is even. For
    // uiver, a leading pair of 02 or 0a gives simplified settings and 01 does not.
    const Case cases[] = {
        {"no type, no uiver", {}, INT32_MIN, false, false},
        {"type 3", {{"type", Value(3)}}, 3, true, false},
        {"type 2", {{"type", Value(2)}}, 2, false, false},
        {"type -3 (odd)", {{"type", Value(-3)}}, -3, true, false},
        {"uiver 0201", {{"uiver", Value("0201")}}, INT32_MIN, false, true},
        {"uiver 0101", {{"uiver", Value("0101")}}, INT32_MIN, false, false},
        {"uiver 0a1F", {{"uiver", Value("0a1F")}, {"type", Value(1)}}, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto quendle = withMembers(c.members);
        EXPECT_EQ(quendle->type(), c.type);
        EXPECT_EQ(quendle->supportMultiplayer(), c.multiplayer);
        EXPECT_EQ(quendle->simplifySettings(), c.simplified);
    }

    Value::Dictionary full{
        {"brand", Value("quendle")},    {"buildnum", Value("1024")},
        {"producer", Value("kavrin")},  {"mode", Value("QD-1")},
        {"protocolnum", Value("2")},    {"version", Value("2.1.0")},
        {"uiver", Value("0a1F")},       {"serialnum", Value("QD-9")},
        {"apName", Value("quendle_9")}, {"clientaddr", Value(Value::Array{Value(0xC0A80102u)})}};
    const auto quendle = makeQuendle("127.0.0.3", 0x12345, full);  // the port keeps its low 16 bits
    EXPECT_EQ(quendle->portForHeartbeat(), 0x2345);
    EXPECT_EQ(quendle->host(), "127.0.0.3");
    EXPECT_EQ(quendle->SSID(), "HomeNetwork");
    EXPECT_EQ(quendle->manufacturer(), "kavrin");
    EXPECT_EQ(quendle->quendleComunicationProtocol(), "2");
    EXPECT_EQ(quendle->version(), "2.1.0");
    // The two halves of "0a1F" are read as hexadecimal: 0a is 10 and 1F is 16 + 15 = 31.
    EXPECT_EQ(quendle->majorVerion(), 10);
    EXPECT_EQ(quendle->minorVerion(), 31);
    // The address arrives as one number, highest byte first: 0xC0 is 192, 0xA8 is 168, then 1 and
    // 2.
    EXPECT_EQ(quendle->clientIPs(), (std::vector<std::string>{"192.168.1.2"}));
    EXPECT_EQ(quendle->quendleAPName(), "quendle_9");
    EXPECT_EQ(quendle->networkState(), 0);
    // The reply carried no password, so the field is absent rather than an empty text.
    EXPECT_FALSE(quendle->password());
    EXPECT_EQ(quendle->systemUpTime(), 0u);
}

TEST_F(QuendleModelTest, BoxAccessPointNamesAndPorts) {
    const std::pair<std::optional<std::string>, bool> names[] = {{"quendle_1234", true},
                                                                 {"Quendle_1234", false},
                                                                 {"quendle", true},
                                                                 {"my quendle", false},
                                                                 {"", false},
                                                                 {std::nullopt, false}};
    // The match is a case-sensitive prefix: the bare word passes, while a capital Q or text in
    // front of it fails. An empty or absent name is refused.
    for (const auto& [name, valid] : names)
        EXPECT_EQ(Quendle::isValideQuendleAP(name), valid) << name.value_or("(none)");
    EXPECT_EQ(Quendle::brandName(), "quendle");
    EXPECT_EQ(Quendle::productName(), "Quendle");
    EXPECT_EQ(Quendle::portForRemoteControl(), 19944);
    EXPECT_EQ(Quendle::portForRemoteDisplayHeatbeat(), 19996);
    EXPECT_EQ(Quendle::portForVideoProducer(), 19900);
    AppSettings::setOverride(AppSettings::Key::RemoteControlPort, Value(40123));
    EXPECT_EQ(Quendle::portForRemoteControl(), 40123);
    // Overrides are not tied to a box, so the port set above would otherwise carry over into later
    // tests.
    AppSettings::clearOverrides();
}

TEST_F(QuendleModelTest, SettersPostTheirNotificationEveryTimeOnTheWritingThread) {
    const auto quendle = withMembers({});
    quendle->setHDMIMode(2);
    // The same value again still posts, so observers must expect repeats that change nothing.
    quendle->setHDMIMode(2);
    EXPECT_EQ(notes.count(QuendleHDMIModeDidUpdateNotification), 2u);

    quendle->setRouterList(Value());  // none stores an empty dictionary
    EXPECT_TRUE(quendle->routerList().isDictionary());
    EXPECT_EQ(notes.entries(QuendleWiFiListNotification)[0].userInfo.at(WifiListKey),
              Value(Value::Dictionary{}));

    // The join guarantees that the setter has returned. The entry is then checked without running
    // any queue, so the post must happen inside the setter, on the calling thread.
    std::thread([&] { quendle->setNetworkState(5); }).join();
    const auto state = notes.entries(QuendleHomeNetworkStateDidUpdateNotification);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_FALSE(state[0].onMainThread);
    EXPECT_EQ(state[0].object, quendle);
    EXPECT_EQ(state[0].userInfo.at(HomeNetworkStateUpdateKey), Value(5));

    quendle->setUsername(std::string("player"));
    quendle->setIsEthernet(true);
    EXPECT_EQ(notes.count(QuendleUsernameDidUpdateNotification), 1u);
    EXPECT_EQ(notes.count(QuendleIsEthernetDidUpdateNotification), 1u);
}

TEST_F(QuendleModelTest, DeviceAndVideoOutputReplies) {
    const auto quendle = withMembers({{"producer", Value("tavelli")}});
    Value info;
    info.set("brand", "Kavrin");
    info.set("product", "other");
    info.set("model", "KR4T0");
    // Spaces, tabs and line ends around the storage texts are trimmed, while the inner space
    // stays: " 8 GB\n" becomes "8 GB".
    info.set("external_storage", " 8 GB\n");
    info.set("external_available_storage", "\t2 GB ");
    info.set("androidVersion", "4.4");
    info.set("systemVersion", "1.2.3");
    info.set("serial", "SN-2");
    quendle->updateWithDeviceInfo(info);
    // The model is not kept as sent: KR4T0 in the reply reads back as KRt40.
    EXPECT_EQ(quendle->model(), "KRt40");
    // The reply's "product" replaces the "producer" given at discovery.
    EXPECT_EQ(quendle->manufacturer(), "other");
    EXPECT_EQ(quendle->systemMemory(), "8 GB");
    EXPECT_EQ(quendle->availableMemory(), "2 GB");
    EXPECT_EQ(quendle->serialNumber(), "SN-2");
    // The device information notification is posted asynchronously, so the queues must run before
    // the entries are counted.
    env.runPending();
    const auto updated = notes.entries(QuendleDeviceInfoDidUpdateNotification);
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_FALSE(updated[0].onMainThread);  // posted from the global queue
    EXPECT_EQ(updated[0].object, nullptr);

    struct Case {
        const char* retInfo;
        int64_t mode;
    };
    // Row order matters. The last two texts are not known resolutions and leave the mode as it
    // was, so they expect the 3 set by the 720p 50 Hz row before them.
    const Case modes[] = {{"1920x1080p-60", 0}, {"1920x1080p-50", 1}, {"1280x720p-60", 2},
                          {"1280x720p-50", 3},  {"3840x2160p-60", 3}, {"", 3}};
    for (const auto& c : modes) {
        Value reply;
        reply.set("ret", 0);
        // Only the first reply has retInt 1, so 4K support turns on there and must turn off again
        // with the second reply, whatever resolution is named.
        reply.set("retInt", c.mode == 0 ? 1 : 0);
        reply.set("retInfo", c.retInfo);
        quendle->updateWithHDMIInfo(reply);
        EXPECT_EQ(quendle->HDMIMode(), c.mode) << c.retInfo;
        EXPECT_EQ(quendle->fourKDisplaySupported(), c.mode == 0) << c.retInfo;
    }
    EXPECT_EQ(notes.count(QuendleHDMIModeDidUpdateNotification), 4u);  // only for known resolutions

    const std::pair<int64_t, std::optional<std::string>> descriptions[] = {
        {0, "HDMI 1080p 60Hz"}, {3, "HDMI 720p 50Hz"}, {4, "4K"}, {5, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [mode, text] : descriptions)
        EXPECT_EQ(Quendle::HDMIModeDescriptionFromHDMIMode(mode), text);
    // A box whose tuning mode was never set reads as "automatic"; mode 2 below reads as "manual".
    EXPECT_EQ(quendle->videoOutputTuningModeDescription(), "自动");
    quendle->setVideoOutputTuningMode(2);
    EXPECT_EQ(quendle->videoOutputTuningModeDescription(), "手动");
}

TEST_F(QuendleModelTest, ClearingTheNetworkStateForgetsTheCurrentRouter) {
    const auto quendle = withMembers({});
    Value router;
    router.set("ssid", "Home");
    Value list;
    list.set("currentDevice", router);
    list.set("list", Value(Value::Array{router}));
    quendle->setRouterList(list);
    quendle->setCurrentRouter(router);
    // setRouterList has already posted the Wi-Fi list notification, so the recorder is emptied to
    // count only the one from clearing.
    notes.clear();
    quendle->clearNetWorkState();
    EXPECT_TRUE(quendle->currentRouter().isNull());
    // The current router is held both in its own field and inside the list value. Clearing must
    // empty both and leave the known networks under "list" alone.
    EXPECT_TRUE(quendle->routerList()["currentDevice"].isNull());
    EXPECT_EQ(quendle->routerList()["list"].count(), 1u);
    EXPECT_EQ(notes.count(QuendleWiFiListNotification), 1u);
}

// Fields, the current box and the page registry are used from several threads at once (clean
// under ThreadSanitizer).
TEST_F(QuendleModelTest, FieldsAndTheCurrentBoxAreSafeFromSeveralThreads) {
    const auto quendle = withMembers({});
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)quendle->HDMIMode();
            (void)quendle->routerList();
            (void)quendle->description();
            // The box is fetched once for both the check and the use, because the writer keeps
            // switching it to null and a second call could return nothing.
            if (auto current = Quendle::currentQuendle()) (void)current->host();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // i % 200 + 1 keeps the last part of the address between 1 and 200.
        quendle->setHost("127.0.0." + std::to_string(i % 200 + 1));
        quendle->setVolume(i);
        Quendle::setCurrentQuendle(i % 2 ? quendle : nullptr);
    }
    stop = true;
    reader.join();
    // The last pass has i = 1999, which is odd, so the box is still current here and has to be
    // removed for later tests.
    Quendle::setCurrentQuendle(nullptr);
}

// The mirroring page for a box, with the pages' makers registered as the screen-mirroring part
// registers them. The secondary-controller rows need the link to have heard "host" from a box.
struct Page : platform::Object {
    explicit Page(std::string name) : className(std::move(name)) {}
    // Keeps the name the page was registered under, which is how a test tells which maker ran.
    std::string className;
};

struct PageChoiceTest : LinkFixture {
    void SetUp() override {
        LinkFixture::SetUp();
        for (const char* name : {RemoteDisplayPages::RemoteDisplayViewController,
                                 RemoteDisplayPages::QualcommRemoteDisplayViewController,
                                 RemoteDisplayPages::SlaveRemoteDispalyViewController}) {
            RemoteDisplayPages::registerPage(name, [name] { return std::make_shared<Page>(name); });
        }
    }
    void TearDown() override {
        for (const char* name : {RemoteDisplayPages::RemoteDisplayViewController,
                                 RemoteDisplayPages::QualcommRemoteDisplayViewController,
                                 RemoteDisplayPages::SlaveRemoteDispalyViewController}) {
            RemoteDisplayPages::registerPage(name, nullptr);
        }
        // The mode goes back to 0 while the fixture is still up, because changing it means linking
        // to the simulated box once more.
        setControllerMode(0);
        LinkFixture::TearDown();
    }
    // Links once to a box that calls this phone player `host`, which sets the controller mode.
    void setControllerMode(int64_t mode) {
        // Linking is the only way used here to change the mode, so it is skipped when the mode
        // already fits.
        if (link->controllerMode() == mode) return;
        sim::HeartbeatScript script;
        script.host = mode;
        box.heartbeat().setScript(script);
        ASSERT_TRUE(linkAndWait(boxModel()));
        link->clearup();
        runPending();
        // The mode is checked after clearup, so it must survive the end of the link for the page
        // checks to rely on it.
        ASSERT_EQ(link->controllerMode(), mode);
    }
    std::string pageFor(const std::shared_ptr<Quendle>& quendle) {
        auto page = std::dynamic_pointer_cast<Page>(quendle->touchGameViewController());
        // A missing page becomes the text "(none)", so a failed comparison prints a name instead
        // of dereferencing null.
        return page ? page->className : "(none)";
    }
};

TEST_F(PageChoiceTest, TouchGamePageFollowsPlayersMakerAndDeviceInformation) {
    struct Case {
        const char* name;
        Value::Dictionary members;
        int64_t controllerMode;
        const char* page;
    };
    // Controller mode 1 with an odd type wins over the producer. With an even or missing type the
    // choice falls back to the producer, as in mode 0, which is why the fourth row expects the
    // same page as the second.
    const Case cases[] = {
        {"default", {{"type", Value(3)}, {"producer", Value("kavrin")}}, 0, "RemoteDisplayViewController"},
        {"tavelli",
         {{"type", Value(3)}, {"producer", Value("tavelli")}},
         0,
         "QualcommRemoteDisplayViewController"},
        {"secondary, odd type",
         {{"type", Value(3)}, {"producer", Value("tavelli")}},
         1,
         "SlaveRemoteDispalyViewController"},
        {"secondary, even type",
         {{"type", Value(2)}, {"producer", Value("tavelli")}},
         1,
         "QualcommRemoteDisplayViewController"},
        {"secondary, no type", {{"producer", Value("kavrin")}}, 1, "RemoteDisplayViewController"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setControllerMode(c.controllerMode);
        const auto quendle = withMembers(c.members);
        EXPECT_EQ(quendle->touchGameViewControllerClassName(), c.page);
        // The class name alone needs no maker; this second check also runs the registered maker
        // and looks at the page it returns.
        EXPECT_EQ(pageFor(quendle), c.page);
    }

    // The device information's "product" replaces the discovery "producer".
    setControllerMode(0);
    // From discovery alone this box would get the Qualcomm page, so the default page below shows
    // that the later reply decides.
    const auto quendle = withMembers({{"producer", Value("tavelli")}});
    Value info;
    info.set("product", "kavrin");
    quendle->updateWithDeviceInfo(info);
    EXPECT_EQ(pageFor(quendle), "RemoteDisplayViewController");

    // A page whose class has not registered cannot be made.
    RemoteDisplayPages::registerPage(RemoteDisplayPages::RemoteDisplayViewController, nullptr);
    EXPECT_EQ(quendle->touchGameViewController(), nullptr);
}

}  // namespace
}  // namespace quendle::testing
