// The box's shares to Lumo end to end: the simulated box pushes its share message over the control
// channel, the hand-off manager drives the Lumo SDK's share requests, and the simulated Lumo
// messenger on the simulated phone decodes the share URL and reads the large data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Communication/ApplicationCommunicationManager.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteManager.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageSource.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Finder.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/LumoApi/LumoApi.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"
#include "sdk/lumo/LumoApi/LumoWebViewKit.h"
#include "sim/boxcontrol/ByteMessage.h"
#include "sim/lumoserver/LumoServer.h"
#include "sim/lumoserver/SharePages.h"
#include "sim/lumoserver/UploadServer.h"
#include "sim/messenger/LumoMessenger.h"
#include "tests/app/Handoff/HandOffTestSupport.h"
#include "tests/app/Settings/SettingsTestSupport.h"
#include "tests/support/MainQueueWatch.h"
#include "tests/support/PictureBombs.h"

namespace quendle {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

using platform::Value;
namespace control = sim::control;

constexpr const char* kBundleId = "com.quendle.companion";

struct Delegate : platform::ui::ApplicationDelegate {
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }
    // Moves to the background and the schemes of the links opened into the application.
    std::vector<std::string> heard;
    void didEnterBackground(platform::ui::Application&) override { heard.push_back("background"); }
    bool openURL(platform::ui::Application&, const std::string& url, const std::string&) override {
        heard.push_back(url.substr(0, url.find(':')));
        return true;
    }
};

// A noisy picture (its JPEG form is large), as PNG bytes.
control::Bytes picture(int width, int height) {
    auto bitmap = platform::graphics::Bitmap::make(width, height, platform::graphics::PixelFormat::Rgba);
    uint32_t seed = 11;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            bitmap->row(y)[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
    const auto png = PNGRepresentation(platform::graphics::Image(std::move(*bitmap)));
    return control::Bytes(png.begin(), png.end());
}

class LumoHandOff : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        const std::string bundle = platform::AppContainer::current().root() + "/HandOff.app";
        platform::createDirectoryAtPath(bundle, true);
        platform::PropertyList::writePropertyList(
            Value(Value::Dictionary{
                {"CFBundleIdentifier", kBundleId},
                {"CFBundleName", "Quendle"},
                {"CFBundleURLTypes", Value::Array{Value(Value::Dictionary{
                                         {"CFBundleURLSchemes", Value::Array{Value("Lumo05F5E100"), Value("kavrin100000000")}}})}}}),
            bundle + "/Info.plist", platform::PropertyListFormat::XML);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
        platform::apps::ApplicationDirectory::resetShared();
        // No report server in these tests; shares go to the messenger application.
        lumo::LumoSettings::set({.connectBase = "", .shareBase = "", .reportBase = "", .cgiBase = "", .checkBase = ""});
        lumo::ConfigManager::resetForTesting();
        lumo::ConfigManager::GetInstance()->updateServerSDKWebLumoShare(2);
        lumo::LumoApiDatastore::instance().resetForTesting();
        lumo::LumoApi::registerPluginWithId("Lumo05F5E100");

        window = makeWindow();
        root = platform::ui::ViewController::make();
        window->setRootViewController(root);
        delegate->window_ = window;
        auto app = platform::ui::Application::shared();
        app->launch(delegate);
        // The plug-in scheme and the callback scheme "kavrin<app id>" of the SDK's web pages.
        platform::apps::attachApplication(app, {kBundleId, {"Lumo05F5E100", "kavrin100000000"}}, false);

        auto directory = platform::apps::ApplicationDirectory::shared();
        messenger = std::make_unique<sim::LumoMessenger>(
            sim::LumoMessenger::Options{.version = 2, .capabilities = {"mlumoapi", "mlumoopensdkapiV2"}},
            [directory](const std::string& sender, const std::string& url) { return directory->openFrom(sender, url); });
        auto* m = messenger.get();
        const auto handle = [m](const std::string& url, const std::string& sender) { m->handleURL(url, sender); };
        directory->installInProcess({m->bundleId(), m->schemes()}, testsupport::asAnotherApplication(handle));

        RemoteChannels::setControlProvider([] { return ApplicationManager::sharedManager()->defaultTCPManager(); });
        manager = RemoteManager::create();
        manager->setSourceViewController(root);
        user.step();
    }
    void TearDown() override {
        manager.reset();
        user.step(0.5);
        RemoteChannels::reset();
        platform::apps::ApplicationDirectory::resetShared();
        lumo::ConfigManager::resetForTesting();
        lumo::LumoApiDatastore::instance().resetForTesting();
        lumo::LumoSettings::reset();
        lumo::LumoShareSettings::reset();
        platform::Bundle::setMainBundle(nullptr);
        LinkedBoxTest::TearDown();
    }
    void push(const control::Bytes& message) { control->pushByteMessage(sim::kLoginAndPayModule, message); }
    bool until(const std::function<bool()>& condition) {
        for (int i = 0; i < 100; ++i) {
            if (env.runUntil(condition, 0.05)) return true;
            user.step(0.05);
        }
        return condition();
    }
    std::vector<sim::LumoMessenger::Share> shares() const {
        std::vector<sim::LumoMessenger::Share> out;
        for (const auto& r : messenger->received())
            if (r.share) out.push_back(*r.share);
        return out;
    }
    // The share's pictures as the messenger reads them from the general pasteboard.
    Value largeData() const {
        return lumo::LumoApiDatastore::instance().getApiLargeDataByGeneralPastboard();
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<RemoteManager> manager;
    std::unique_ptr<sim::LumoMessenger> messenger;
};

TEST_F(LumoHandOff, SharesReachTheLumoMessengerDecoded) {
    struct Case {
        const char* name;
        int32_t target;
        Value record;
        const char* kind;
        int shareType;
        const char* cflag;
        const char* title;  // none: no title
        const char* url;    // none: no link
    };
    const std::string downloadPage = ApplicationCommunicationManager::downloadPageAddress();
    const Case cases[] = {
        {"friends, record", 1,
         Value(Value::Dictionary{{"title", "Race"}, {"description", "Won"}, {"url", "http://game.test/r"}}), "news", 0,
         "0", "Race", "http://game.test/r"},
        {"space, empty record", 3, Value(Value::Dictionary{}), "news", 1, "0", nullptr, nullptr},
        {"friends, picture only", 1, Value(), "img", 0, "0", nullptr, nullptr},
        {"space mode, picture only", 3, Value(), "img", 0, "1", nullptr, nullptr},
    };
    const auto pic = picture(300, 200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = shares().size();
        push(control::share(c.target, "", pic, c.record));
        ASSERT_TRUE(until([&] { return shares().size() == before + 1; }));
        const auto share = shares().back();
        EXPECT_EQ(share.kind, c.kind);
        EXPECT_EQ(share.shareType, c.shareType);
        EXPECT_EQ(share.cflag, c.cflag);
        EXPECT_TRUE(share.generalPasteboard);
        EXPECT_GT(share.previewBytes, 0u);
        EXPECT_LE(share.previewBytes, 1000000u);
        if (std::string(c.kind) == "news") {
            EXPECT_EQ(share.title, c.title ? std::string(c.title) : Quendle::brandName());
            EXPECT_EQ(share.url, c.url ? std::string(c.url) : downloadPage);
            EXPECT_EQ(share.dataBytes, 0u);
        } else {
            EXPECT_FALSE(share.title);
            EXPECT_GT(share.dataBytes, 0u);
        }
    }
    // Target 5 asks for nothing.
    const size_t before = shares().size();
    push(control::share(5, "", pic, Value()));
    user.step(1.0);
    EXPECT_EQ(shares().size(), before);
}

// A share through the SDK's web share page: the page finishes, its answer comes back into the
// application itself, which stays in front; 200 s later the box link is still up.
TEST_F(LumoHandOff, AWebShareKeepsTheApplicationInFrontAndTheLinkUp) {
    lumoserver::LumoServer server;
    lumoserver::UploadServer uploads;
    ASSERT_TRUE(server.start(0));
    ASSERT_TRUE(uploads.start(0));
    lumo::LumoShareSettings::set({.presenceBase = server.url(), .storePage = server.url() + "/store",
                                  .errorPageBase = server.url(), .uploadBase = uploads.url(),
                                  .webShareBase = server.url(), .checkPageBase = server.url()});
    lumo::ConfigManager::GetInstance()->updateServerSDKWebLumoShare(1);
    auto& store = lumo::LumoApiDatastore::instance();
    store.setAppId(std::string("100000000"));  // what the session registers at launch
    store.setOpenId(std::string("OPENID1"));
    store.setWebviewToken(std::string("WEBTOKEN"));
    const std::string own = "kavrin100000000";  // the callback scheme of the SDK's pages
    auto app = platform::ui::Application::shared();
    delegate->heard.clear();

    uploads.pushReply({.body = R"({"retcode":0})"});
    push(control::share(1, "", picture(60, 40), Value(Value::Dictionary{{"title", "Race"}, {"url", "http://game.test/r"}})));
    ASSERT_TRUE(until([&] { return !delegate->heard.empty(); }));
    EXPECT_EQ(delegate->heard, std::vector<std::string>{own});
    EXPECT_EQ(server.requestsFor(lumo::LumoWebViewKit::kFriendPagePath).size(), 1u);
    EXPECT_EQ(uploads.requests().size(), 1u);

    // 200 s on the virtual clock, a second at a time, each heartbeat's reply taken before the next.
    for (int second = 0; second < 200; ++second) {
        const double before = link->lastHeartbeatValidTime().value_or(0);
        env.advance(1.0);
        ASSERT_TRUE(env.runUntil([&] { return link->lastHeartbeatValidTime().value_or(0) > before; }))
            << "at " << second << " s: last valid reply " << before << ", now " << platform::Clock::uptime();
    }
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinked);
    EXPECT_EQ(app->applicationState(), platform::ui::ApplicationState::Active);
    EXPECT_EQ(delegate->heard, std::vector<std::string>{own});
}

TEST_F(LumoHandOff, APictureOverThePreviewLimitIsScaledOnce) {
    // About 4 MB of JPEG: the preview is the picture scaled by sqrt(limit / size) - 0.001 (0.499 at
    // four times the limit), not measured again.
    const auto pic = picture(1418, 1418);
    push(control::share(1, "", pic, Value()));
    ASSERT_TRUE(until([&] { return shares().size() == 1; }));
    const auto share = shares().back();
    const Value large = largeData();
    const auto* data = large["file_data"].dataIf();
    const auto* preview = large["previewimagedata"].dataIf();
    ASSERT_TRUE(data && preview);
    ASSERT_NEAR(double(data->size()), 4000000.0, 100000.0);
    const float factor = std::sqrt(1000000.0f / float(data->size())) - 0.001f;
    EXPECT_NEAR(factor, 0.499, 0.007);
    const auto image = platform::graphics::decodeImage(platform::graphics::Bytes(preview->data(), preview->size()));
    EXPECT_EQ(image.pixelWidth(), static_cast<int>(1418 * factor));
    EXPECT_EQ(share.previewBytes, preview->size());
    EXPECT_EQ(share.dataBytes, data->size());
}

// The box's picture to Lumo, as to Chirra: a few KB that hold or claim 8192x8192 are refused from
// their header off the main thread with a log line, and the image object without data is refused by
// the SDK (result 5, logged); the process does not grow and the main queue keeps answering. A sound
// picture of a 4K screen after them (plain, so that the SDK and the messenger have little to carry
// on the main thread; its decoding and encoding take far longer than 0.1 s) reaches the messenger.
TEST_F(LumoHandOff, PictureBombsFromTheBoxAreRefusedOffTheMainThread) {
    testing::LogLines log;
    const std::string unused = "The share's picture is not used: ", result = "Lumo share to friends result:";
    auto share = [&](const std::vector<uint8_t>& picture, bool reaches) {
        const size_t ended = log.count(result), before = shares().size();
        // The box taking the message and the log's flush are the test's own waits. It waits in real
        // time: moving the virtual clock waits for the process to be quiet (the decoding threads), and
        // a loaded machine kept the main thread from the clock's lock past 0.1 s while it did.
        testsupport::MainQueueWatch watch;
        watch.unwatched([&] { push(control::share(1, "", control::Bytes(picture.begin(), picture.end()), Value())); });
        EXPECT_TRUE(env.runUntil([&] {
            return watch.unwatched([&] { return log.count(result) > ended && shares().size() == before + reaches; });
        }));
        EXPECT_LT(watch.longestHold(), testsupport::kMainQueueAnswersWithin);
    };
    for (const auto& bomb : testsupport::pictureBombs()) {
        SCOPED_TRACE(bomb.name);
        const size_t refused = log.count(unused), sdkRefused = log.count(result + "5");
        testsupport::PeakMemory memory;
        share(bomb.bytes, bomb.decodes);
        EXPECT_LT(memory.growth(), testsupport::kPictureBombAllowance);
        EXPECT_EQ(log.count(unused), refused + !bomb.decodes);
        EXPECT_EQ(log.count(result + "5"), sdkRefused + !bomb.decodes);
    }
    const size_t before = shares().size();
    share(testsupport::bombs::png(3840, 2160, 8, 2), true);
    ASSERT_EQ(shares().size(), before + 1);
    EXPECT_GT(shares().back().dataBytes, 0u);
}

TEST_F(LumoHandOff, AShareWithoutAPictureIsRefusedBySdk) {
    // No picture: the image object has no data, and the SDK refuses it; a news share still goes.
    push(control::share(1, "", {}, Value()));
    user.step(1.0);
    EXPECT_TRUE(shares().empty());
    push(control::share(1, "", {}, Value(Value::Dictionary{{"title", "T"}})));
    ASSERT_TRUE(until([&] { return shares().size() == 1; }));
    EXPECT_EQ(shares()[0].previewBytes, 0u);
}

TEST_F(LumoHandOff, AMissingMessengerGetsItsAlert) {
    platform::apps::ApplicationDirectory::shared()->uninstall(messenger->bundleId());
    push(control::share(1, "", picture(20, 20), Value()));
    ASSERT_TRUE(until([&] { return !platform::ui::testing::byText("未安装Lumo").findAll().empty(); }));
    EXPECT_TRUE(shares().empty());
}

}  // namespace
}  // namespace quendle
