// The messenger hand-off end to end: the simulated box pushes its "LoginAndPay" messages over the
// control channel, the remote-input coordinator dispatches them, and the simulated messengers on
// the simulated phone receive what the application opened or shared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Models/Application/ChirraGlue/ZQApiManager.h"
#include "app/Models/Communication/ApplicationCommunicationManager.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/graphics/ImageSource.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Finder.h"
#include "sdk/chirra/Api/ChirraSettings.h"
#include "sdk/chirra/Api/ZMApiRegister.h"
#include "sdk/chirra/Api/ZQApi.h"
#include "sim/messenger/ChirraMessenger.h"
#include "tests/app/Handoff/HandOffTestSupport.h"
#include "tests/support/MainQueueWatch.h"
#include "tests/support/PictureBombs.h"

namespace quendle {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

using platform::Value;
using platform::ui::testing::byText;
namespace control = sim::control;

constexpr const char* kAppId = "zq0000000000000000";
constexpr const char* kLumoBundleId = "com.lumo.messenger";

struct Replies : ZQApiManagerDelegate {
    int messageResponses = 0;
    void managerDidRecvMessageResponse(const std::shared_ptr<chirra::SendMessageToZQResp>&) override {
        ++messageResponses;
    }
};

using testing::LogLines;

class HandOff : public testing::HandOffTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        setUpBundle();
        chirra::ChirraSettings::set(chirra::ChirraSettings{});
        chirra::ZQApi::resetForTesting();
        launchApplication({kAppId}, [](const std::string& url, const std::string& source) {
            return chirra::ZQApi::handleOpenURL(url, ZQApiManager::sharedManager(), source);
        });
        ASSERT_TRUE(chirra::ZQApi::registerApp(std::string(kAppId), std::string("Quendle")));
        startDispatch();
    }
    void TearDown() override {
        stopDispatch();
        ZQApiManager::sharedManager()->setDelegate(nullptr);
        chirra::ZMApiRegister::resetForTesting();
        chirra::ZQApi::resetForTesting();
        finishTearDown();
    }

    sim::ChirraMessenger& installChirra(sim::ChirraMessenger::Options options = {}) {
        auto directory = platform::apps::ApplicationDirectory::shared();
        chirra = std::make_unique<sim::ChirraMessenger>(
            options, [directory](const std::string& sender, const std::string& url) {
                return directory->openFrom(sender, url);
            });
        sim::ChirraMessenger* m = chirra.get();
        const auto handle = [m](const std::string& url, const std::string& sender) { m->handleURL(url, sender); };
        directory->installInProcess({options.bundleId, options.schemes}, testsupport::asAnotherApplication(handle));
        return *chirra;
    }
    void installLumo() {
        platform::apps::ApplicationDirectory::shared()->installInProcess(
            {kLumoBundleId, {"mlumo"}}, [this](const std::string& url, const std::string&) { lumoOpened.push_back(url); });
    }
    std::vector<std::string> chirraURLs() const {
        std::vector<std::string> out;
        if (chirra)
            for (const auto& r : chirra->received()) out.push_back(r.url);
        return out;
    }
    bool shows(const std::string& text) { return !byText(text).findAll().empty(); }
    void dismiss(const std::string& button) {
        user.step(0.5);  // the alert's fade in
        ASSERT_TRUE(user.tap(byText(button)));
        user.step(0.5);
    }

    std::unique_ptr<sim::ChirraMessenger> chirra;
    std::vector<std::string> lumoOpened;
};

TEST_F(HandOff, TheBoxsRequestsOpenTheMessengers) {
    installChirra();
    installLumo();
    struct Case {
        const char* name;
        control::Bytes message;
        const char* chirraURL;  // or the Lumo link when null
    };
    const Case cases[] = {
        {"10114", control::qrCodeMessage(control::kOpenChirraScanner, 0), kChirraScannerURL},
        {"10123", control::qrCodeMessage(control::kOpenLumo, 1), nullptr},
        {"10125 1", control::qrCodeMessage(control::kGiftNoticeQRCode, 1), nullptr},
        {"10125 0", control::qrCodeMessage(control::kGiftNoticeQRCode, 0), kChirraScannerURL},
        {"10129 mod 3", control::giftNotice(Value(Value::Dictionary{{"mod", int64_t{3}}})), nullptr},
        {"10129 mod \"2\"", control::giftNotice(Value(Value::Dictionary{{"mod", "2"}})), kChirraURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t chirraBefore = chirraURLs().size(), lumoBefore = lumoOpened.size();
        push(c.message);
        if (c.chirraURL) {
            ASSERT_TRUE(until([&] { return chirraURLs().size() == chirraBefore + 1; }));
            EXPECT_EQ(chirraURLs().back(), c.chirraURL);
        } else {
            ASSERT_TRUE(until([&] { return lumoOpened.size() == lumoBefore + 1; }));
            EXPECT_EQ(lumoOpened.back(), kLumoURL);
        }
    }
    EXPECT_FALSE(shows("未安装Chirra"));

    // A phone that does not take the scanner's link: the scanner request opens Chirra itself.
    struct NoScanner : platform::ui::LinkRouter {
        std::shared_ptr<platform::apps::ApplicationDirectory> directory = platform::apps::ApplicationDirectory::shared();
        bool canOpen(const std::string& url) const override {
            return url != kChirraScannerURL && directory->canOpen(url);
        }
        bool open(const std::string& url) override { return url != kChirraScannerURL && directory->open(url); }
    };
    platform::ui::Application::shared()->setLinkRouter(std::make_shared<NoScanner>());
    const size_t before = chirraURLs().size();
    push(control::qrCodeMessage(control::kOpenChirraScanner, 0));
    ASSERT_TRUE(until([&] { return chirraURLs().size() == before + 1; }));
    EXPECT_EQ(chirraURLs().back(), kChirraURL);
}

TEST_F(HandOff, AMissingMessengerGetsItsAlertAndNothingIsSent) {
    push(control::qrCodeMessage(control::kOpenChirraScanner, 0));
    ASSERT_TRUE(until([&] { return shows("未安装Chirra"); }));
    dismiss("确定");
    push(control::qrCodeMessage(control::kOpenLumo, 1));
    ASSERT_TRUE(until([&] { return shows("未安装Lumo"); }));
    dismiss("确定");
    push(control::share(2, "", testing::noisyPicture(8, 8), Value()));
    ASSERT_TRUE(until([&] { return shows("未安装Chirra"); }));
    dismiss("确定");
    EXPECT_TRUE(platform::ui::Application::shared()->openedURLs().empty());
}

TEST_F(HandOff, SharesReachTheChirraMessengerDecoded) {
    auto& messenger = installChirra();
    auto replies = std::make_shared<Replies>();
    struct Case {
        const char* name;
        int32_t target;
        Value record;
        int scene;
        int objectType;
        const char* title;        // none: the brand name
        const char* description;  // none: the product name
    };
    const Case cases[] = {
        {"chat, picture only", 2, Value(), 0, chirra::ZQImageObject::kType, nullptr, nullptr},
        {"timeline, picture only", 0, Value(), 1, chirra::ZQImageObject::kType, nullptr, nullptr},
        {"record with a title", 0, Value(Value::Dictionary{{"title", "Race"}, {"des", "Won"}}), 1,
         chirra::ZQAppExtendObject::kType, "Race", "Won"},
        {"record without fields", 2, Value(Value::Dictionary{}), 0, chirra::ZQAppExtendObject::kType, nullptr,
         nullptr},
    };
    // A picture whose JPEG form is over the thumbnail limit is shrunk to fit within it.
    const auto big = testing::noisyPicture(160, 160);
    ASSERT_GT(JPEGRepresentation(platform::graphics::decodeImage(platform::graphics::Bytes(big.data(), big.size())), 1.0)
                  .size(),
              kChirraThumbnailMaxBytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = messenger.received().size();
        push(control::share(c.target, "", big, c.record));
        ASSERT_TRUE(until([&] { return messenger.received().size() == before + 1; }));
        const auto received = messenger.received().back();
        ASSERT_EQ(received.command, "sendreq");
        ASSERT_TRUE(received.message);
        const Value message(*received.message);
        EXPECT_EQ(message["scene"].stringOr(""), std::to_string(c.scene));
        EXPECT_EQ(message["objectType"].stringOr(""), std::to_string(c.objectType));
        const auto* thumb = message["thumbData"].dataIf();
        ASSERT_TRUE(thumb);
        EXPECT_FALSE(thumb->empty());
        EXPECT_LE(thumb->size(), 32000u);
        if (c.objectType == chirra::ZQImageObject::kType) {
            EXPECT_EQ(message["mediaTagName"].stringOr(""), Quendle::brandName());
        } else {
            EXPECT_EQ(message["title"].stringOr(""), c.title ? std::string(c.title) : Quendle::brandName());
            EXPECT_EQ(message["description"].stringOr(""),
                      c.description ? std::string(c.description) : Quendle::productName());
            EXPECT_EQ(message["extInfo"].stringOr(""), "make chirra sdk happy");
        }
    }
    // The messenger answered each share while the manager had no delegate: those answers were
    // dropped, not kept. With a delegate, the next answer is passed on by its kind.
    user.step(1.0);
    ZQApiManager::sharedManager()->setDelegate(replies);
    push(control::share(0, "", big, Value()));
    ASSERT_TRUE(until([&] { return replies->messageResponses > 0; }));
    user.step(1.0);
    EXPECT_EQ(replies->messageResponses, 1);
    // Target 5 asks for nothing.
    const size_t before = messenger.received().size();
    push(control::share(5, "", big, Value()));
    user.step(1.0);
    EXPECT_EQ(messenger.received().size(), before);
}

TEST_F(HandOff, AShareWithoutAPictureCarriesNoImage) {
    LogLines log;
    auto& messenger = installChirra();
    struct Case {
        const char* name;
        int32_t target;
        control::Bytes picture;
        Value record;
        bool sent;  // else the SDK refuses it and the refusal is logged
    };
    const Case cases[] = {
        {"no picture", 0, {}, Value(), false},
        {"a picture that does not decode", 2, {0xFF, 0xD8, 0x00, 0x01}, Value(), false},
        // The application message stands without a thumbnail.
        {"no picture, with a record", 2, {}, Value(Value::Dictionary{{"title", "Race"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = messenger.received().size();
        const std::string refusal = "Chirra refused the share (target " + std::to_string(c.target) + ")";
        const size_t refusals = log.count(refusal);
        push(control::share(c.target, "", c.picture, c.record));
        // A scanner request behind it.
        push(control::qrCodeMessage(control::kOpenChirraScanner, 0));
        ASSERT_TRUE(until([&] { return chirraURLs().size() >= before + 1 + c.sent; }));
        // A picture is decoded off the main thread: its share may end after the scanner request.
        ASSERT_TRUE(until([&] { return log.count(refusal) == refusals + !c.sent; }));
        user.step(0.2);
        const auto received = messenger.received();
        ASSERT_EQ(received.size(), before + 1 + c.sent);
        EXPECT_EQ(received[before + c.sent].url, kChirraScannerURL);
        EXPECT_EQ(log.count(refusal), refusals + !c.sent);
        if (!c.sent) continue;
        const auto& share = received[before];
        ASSERT_EQ(share.command, "sendreq");
        ASSERT_TRUE(share.message);
        const Value message(*share.message);
        EXPECT_EQ(message["objectType"].stringOr(""), std::to_string(chirra::ZQAppExtendObject::kType));
        EXPECT_EQ(message["title"].stringOr(""), "Race");
        EXPECT_FALSE(message["thumbData"].dataIf());
    }
}

// The box's picture is decoded off the main thread and only up to a share picture's size: a few
// KB that hold or claim 8192x8192 are refused from their header with a log line and the share goes
// as one without a picture (the SDK refuses an image message without data, its refusal logged), the
// process not grown and the main queue answering throughout. A small picture whose text chunks
// inflate to megabytes is shared without them being inflated; so is a sound picture of a 4K screen
// after them (plain, so that the SDK and the messenger have little to carry on the main thread; its
// decoding and encoding take far longer than 0.1 s), with a thumbnail within the SDK's limits.
TEST_F(HandOff, PictureBombsFromTheBoxAreRefusedOffTheMainThread) {
    LogLines log;
    auto& messenger = installChirra();
    const std::string unused = "The share's picture is not used: ", refusal = "Chirra refused the share (target 2)";
    auto share = [&](const std::vector<uint8_t>& picture) {
        const size_t ended = log.count(refusal) + messenger.received().size();
        // The box taking the message and the log's flush are the test's own waits. It waits in real
        // time: moving the virtual clock waits for the process to be quiet (the decoding threads), and
        // a loaded machine kept the main thread from the clock's lock past 0.1 s while it did.
        testsupport::MainQueueWatch watch;
        watch.unwatched([&] { push(control::share(2, "", control::Bytes(picture.begin(), picture.end()), Value())); });
        EXPECT_TRUE(env.runUntil([&] {
            return watch.unwatched([&] { return log.count(refusal) + messenger.received().size() > ended; });
        }));
        EXPECT_LT(watch.longestHold(), testsupport::kMainQueueAnswersWithin);
    };
    for (const auto& bomb : testsupport::pictureBombs()) {
        SCOPED_TRACE(bomb.name);
        const size_t before = messenger.received().size(), refused = log.count(unused);
        testsupport::PeakMemory memory;
        share(bomb.bytes);
        EXPECT_LT(memory.growth(), testsupport::kPictureBombAllowance);
        EXPECT_EQ(log.count(unused), refused + !bomb.decodes);
        EXPECT_EQ(messenger.received().size(), before + bomb.decodes);
    }
    EXPECT_EQ(log.count(unused + "png: 8192x8192 pixels is beyond the limits (4096 a side, 8388608 pixels)"), 3u);
    const size_t before = messenger.received().size();
    share(testsupport::bombs::png(3840, 2160, 8, 2));
    ASSERT_EQ(messenger.received().size(), before + 1);
    const Value message(*messenger.received().back().message);
    EXPECT_EQ(message["objectType"].stringOr(""), std::to_string(chirra::ZQImageObject::kType));
    const auto* thumb = message["thumbData"].dataIf();
    ASSERT_TRUE(thumb);
    EXPECT_LE(thumb->size(), kChirraThumbnailMaxBytes);
    const auto header = platform::graphics::readImageHeader(*thumb);
    ASSERT_TRUE(header);
    EXPECT_LE(int64_t(header->width) * header->height, kChirraThumbnailMaxPixels);
}

TEST_F(HandOff, HostileLengthsAreDroppedWithoutEffect) {
    auto& messenger = installChirra();
    control::Bytes lying = control::share(2, "http://127.0.0.1/", {}, Value());
    lying[16 + 4 + 3] = 0x7F;  // the URL's length runs far past the message
    push(lying);
    control::Bytes negative = control::giftNotice(Value(Value::Dictionary{{"mod", 0}}));
    negative[16] = 0xFF;  // a negative text length
    push(negative);
    push(control::qrCodeMessage(control::kOpenChirraScanner, 0));  // a good one after them
    ASSERT_TRUE(until([&] { return !messenger.received().empty(); }));
    user.step(0.5);
    ASSERT_EQ(chirraURLs().size(), 1u);
    EXPECT_EQ(chirraURLs()[0], kChirraScannerURL);
}


TEST_F(HandOff, LumoOnAnOldBoxWaitsForTheUpgrade) {
    installLumo();
    Quendle::currentQuendle()->setSystemVersion(std::string("10151118"));
    // The first request makes the hand-off, which checks the box: a new version is there, and as
    // the user asked for Lumo, the upgrade is offered instead of Lumo.
    push(control::qrCodeMessage(control::kOpenLumo, 1));
    ASSERT_TRUE(until([&] { return shows("系统版本过低，无法使用Lumo登录游戏，请立即升级。"); }));
    EXPECT_TRUE(lumoOpened.empty());
    control->clearRecord();
    dismiss("立即升级");
    settle();
    EXPECT_EQ(requestsNumbered(25), 1u);  // the download starts
    EXPECT_EQ(requestsNumbered(27), 1u);  // and its progress is followed

    // What a Lumo request does by the state of the box's upgrade.
    struct Case {
        UpgradeState state;
        bool downloadingAlert;
        bool restartsDownload;
    };
    const Case cases[] = {{0, false, false}, {1, false, true},  {2, false, false}, {3, false, false},
                          {4, false, false}, {5, true, false},  {6, false, true},  {7, true, false},
                          {8, false, false}, {9, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto handOff = ApplicationCommunicationManager::make();
        settle();
        handOff->upgradeManager()->setState(c.state);
        control->clearRecord();
        handOff->openLumoApp();
        settle();
        user.step(0.3);  // an alert fades in
        EXPECT_EQ(shows("正在下载系统更新包...无法使用Lumo登录游戏，需要升级系统。"), c.downloadingAlert);
        EXPECT_EQ(requestsNumbered(23) == 1 && requestsNumbered(25) == 1, c.restartsDownload);
        EXPECT_TRUE(handOff->usingLumoNow());
        if (c.downloadingAlert) dismiss("我知道了");
        handOff.reset();
        user.step(0.5);
    }
    EXPECT_TRUE(lumoOpened.empty());

    // A box at the version opens Lumo at once.
    Quendle::currentQuendle()->setSystemVersion(std::string("10151119"));
    auto handOff = ApplicationCommunicationManager::make();
    handOff->openLumoApp();
    ASSERT_TRUE(until([&] { return lumoOpened.size() == 1; }));
    EXPECT_EQ(lumoOpened[0], kLumoURL);
}

// The upgrade's states reach the user only while the last request was for Lumo: after Chirra they
// are recorded; after Lumo a finished download brings the "升级" prompt, which installs it.
TEST_F(HandOff, UpgradeStatesAreOnlyRecordedAfterAChirraRequestAndPromptAfterALumoOne) {
    installChirra();
    installLumo();
    Quendle::currentQuendle()->setSystemVersion(std::string("10151119"));
    auto handOff = ApplicationCommunicationManager::make();
    settle();
    handOff->openChirraApp();
    ASSERT_TRUE(until([&] { return chirraURLs().size() == 1; }));
    EXPECT_FALSE(handOff->usingLumoNow());
    for (UpgradeState state : {4, 9}) {
        handOff->updateWithState(state);
        user.step(0.5);
        EXPECT_EQ(handOff->currentState(), state);
    }
    EXPECT_FALSE(shows("系统版本过低，无法使用Lumo登录游戏，请立即升级。"));
    EXPECT_FALSE(shows("升级包已经准备好了，请立即升级。"));

    handOff->openLumoApp();
    ASSERT_TRUE(until([&] { return lumoOpened.size() == 1; }));
    handOff->updateWithState(9);
    ASSERT_TRUE(until([&] { return shows("升级包已经准备好了，请立即升级。"); }));
    control->clearRecord();
    dismiss("升级");
    settle();
    EXPECT_EQ(requestsNumbered(29), 1u);  // the box installs the downloaded system
}

// A box whose version is not known yet is asked for its device information first; the check then
// runs on the version it reported.
TEST_F(HandOff, AnEmptyBoxVersionIsAskedOfTheBoxBeforeTheCheck) {
    struct Case {
        const char* reported;
        size_t checks;
    };
    for (const Case& c : {Case{"10151118", 1}, Case{"10151119", 0}}) {
        SCOPED_TRACE(c.reported);
        Quendle::currentQuendle()->setSystemVersion(std::string());
        control->updateState([&](sim::BoxState& s) { s.systemVersion = c.reported; });
        control->clearRecord();
        auto handOff = ApplicationCommunicationManager::make();
        ASSERT_TRUE(until([&] { return handOff->buildDate() != 0; }));
        settle();
        EXPECT_EQ(handOff->buildDate(), std::stoll(c.reported));
        EXPECT_EQ(requestsNumbered(0), 1u);  // the device information
        EXPECT_EQ(requestsNumbered(23), c.checks);
        handOff.reset();
        user.step(0.5);
    }
}

}  // namespace
}  // namespace quendle
