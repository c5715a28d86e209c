// The phone-only settings (trackpad orientation with its analytics record and preview sizes, the
// game-toolbar switch, both saved at once) and the help screens: the FAQ list sorted from the
// bundle's resource with rows fitted to their text, an entry as plain text, a malformed resource,
// the download overlay's fades and its QR code, about the app.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Controllers/More/AccessibilityViewController.h"
#include "app/Controllers/More/HelpViewController.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Controllers/Onboarding/OnboardingScenes.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Models/Application/ApplicationData.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::ui::testing::byId;
using platform::ui::testing::byText;

// Registered while the program's globals are built, so Google Test has it before the run starts
// and sets it up once ahead of the first test. Google Test takes ownership of the object; the
// constant only gives the registration a place to happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

// The application data, the HUD, the recorded analytics actions and the main bundle are shared by
// the whole process, so SetUp gives them known values and TearDown puts them back. Between the
// two, a test puts one scene on screen through show(), drives it with user, and reads the outcome
// from the screen and from that shared state.
class PhoneSettingsTest : public platform::ui::testing::UITestFixture {
protected:
    // The scenes are registered first because show() asks the storyboard for them by identifier.
    // Orientation 0 and an enabled toolbar are the starting values the tests count on, whatever an
    // earlier test left stored.
    void SetUp() override {
        registerMoreScenes();
        ProgressHUD::reset();
        fenwix::AnalyticsInterface::clearRecordedUserActions();
        ApplicationData::sharedData()->setTrackpadOrientation(0);
        ApplicationData::sharedData()->setDisableGameToolbar(false);
        window = makeWindow();
    }
    // The screen goes first and gets half a second to finish while the bundle and the window it
    // was using are still in place. The base class's own tear-down comes last, after everything
    // here that needs user and window.
    void TearDown() override {
        window->setRootViewController(nullptr);
        user.step(0.5);
        ProgressHUD::reset();
        // Unset before the directory is deleted, so the main bundle never refers to a folder that
        // is gone. The directory's name is empty in tests that did not call installFAQ, and then
        // there is nothing to delete.
        platform::Bundle::setMainBundle(nullptr);
        if (!bundleDir.empty()) std::filesystem::remove_all(bundleDir);
        // The analytics SDK's upload timer, started by the trackpad screen's record.
        fenwix::AnalyticsInterface::resetSetUp();
        UITestFixture::TearDown();
    }
    // Each call builds a new screen in a new navigation controller and replaces the window's root,
    // so a second call in one test shows what a screen reads back from storage. The cast gives
    // null when the scene's controller is not a T.
    template <class T>
    std::shared_ptr<T> show(const std::string& identifier) {
        auto screen = std::dynamic_pointer_cast<T>(moreStoryboard()->instantiateViewControllerWithIdentifier(identifier));
        nav = NavigationController::make(screen);
        window->setRootViewController(nav);
        user.step(0.5);
        return screen;
    }
    // A main bundle whose "FAQ.JSON" holds `json`.
    void installFAQ(const std::string& json, const std::string& storeAddress = {}) {
        // Process id and test name together keep test programs running side by side out of each
        // other's folder. A second call within one test gets the same path again.
        bundleDir = std::filesystem::temp_directory_path() /
                    ("quendle-faq-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(bundleDir);
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the bundle is created. Opening it also empties an older file, which
        // lets a loop install one resource after another.
        std::ofstream(bundleDir / "FAQ.JSON") << json;
        // The address goes into the XML unescaped, so it must not contain characters such as & or
        // <.
        if (!storeAddress.empty())
            std::ofstream(bundleDir / "Info.plist")
                << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                << "<key>QuendleAppStoreURL</key><string>" << storeAddress << "</string></dict></plist>";
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundleDir.string()));
    }
    // Returns the orientations in the order they were recorded, for the whole time since the last
    // clear. It also fails the test if an action of another name, or an unsuccessful one, is among
    // them.
    std::vector<int64_t> orientationsRecorded() {
        std::vector<int64_t> out;
        for (const auto& e : fenwix::AnalyticsInterface::recordedUserActions()) {
            EXPECT_EQ(e.name, "UI_Trackpad_Orientation");
            EXPECT_TRUE(e.isSucceed);
            // A missing or non-integer parameter becomes -1, which matches neither orientation, so
            // the comparison in the test fails instead of passing by accident.
            out.push_back(e.params ? (*e.params)["Orientation"].asInt64().value_or(-1) : -1);
        }
        return out;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
    std::filesystem::path bundleDir;
};

TEST(TrackpadPreview, SmallerScreensShrinkThePreviews) {
    const TrackpadPreviewLayout scene{300, 200, 135, 300};
    // At 568 the portrait area drops from 300 to 268 and the landscape image from 300 to 240, so
    // areas and images do not shrink by one common factor. At 667 both stay at 300.
    const auto small = trackpadPreviewLayout(568, 300, 150, scene);
    EXPECT_DOUBLE_EQ(small.portraitAreaHeight, 268);
    EXPECT_DOUBLE_EQ(small.landscapeAreaHeight, 158);
    EXPECT_DOUBLE_EQ(small.portraitImageWidth, 108);
    EXPECT_DOUBLE_EQ(small.landscapeImageWidth, 240);
    const auto large = trackpadPreviewLayout(667, 300, 150, scene);
    EXPECT_DOUBLE_EQ(large.portraitAreaHeight, 300);
    EXPECT_DOUBLE_EQ(large.landscapeImageWidth, 300);
}

TEST_F(PhoneSettingsTest, TrackpadOrientationIsMarkedRecordedAndSaved) {
    allowLeftovers();  // the analytics SDK's real-time upload timer
    auto screen = show<TrackpadSettingsViewController>(TrackpadSettingsViewController::kSceneIdentifier);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), "触控板");
    EXPECT_EQ(screen->selectedIndex(), 0);
    EXPECT_EQ(orientationsRecorded(), std::vector<int64_t>{0}) << "opening records the stored value";
    // Row 0 is already marked, so the list must stay at the single 0 from opening; a second 0
    // would mean that a tap without a change is recorded.
    ASSERT_TRUE(user.tap(byId("selectionButtonPortrait")));
    EXPECT_EQ(orientationsRecorded(), std::vector<int64_t>{0}) << "the marked row again: nothing";
    ASSERT_TRUE(user.tap(byId("selectionButtonLandscape")));
    EXPECT_EQ(orientationsRecorded(), (std::vector<int64_t>{0, 1}));
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_trackpad_landscape.png", &error)) << error;
    }
    // Asks read() and not sharedData(), because the shared object would show the new value even if
    // nothing had been saved.
    EXPECT_EQ(ApplicationData::read()->trackpadOrientation(), 1) << "written at once";
    EXPECT_EQ(screen->selectedIndex(), 1);
    ASSERT_TRUE(user.tap(byId("selectionButtonPortrait")));
    EXPECT_EQ(orientationsRecorded(), (std::vector<int64_t>{0, 1, 0}));
    EXPECT_EQ(ApplicationData::read()->trackpadOrientation(), 0);

    // A stored landscape opens marked; the 667-point screen keeps the scene's preview sizes.
    ApplicationData::sharedData()->setTrackpadOrientation(1);
    // Without this the list would still hold 0, 1, 0 from the first screen, and the single 1
    // recorded on opening could not be checked alone.
    fenwix::AnalyticsInterface::clearRecordedUserActions();
    auto again = show<TrackpadSettingsViewController>(TrackpadSettingsViewController::kSceneIdentifier);
    EXPECT_EQ(again->selectedIndex(), 1);
    EXPECT_EQ(orientationsRecorded(), std::vector<int64_t>{1});
    EXPECT_DOUBLE_EQ(again->contentContainerView(0)->frame().size.height,
                     TrackpadSettingsViewController::sceneLayout().portraitAreaHeight);
}

// The stored flag is the opposite of the switch: a stored false shows as on, and switching off
// stores true. The reopened screen has to turn the value round again, so a missing inversion on
// either side shows up here.
TEST_F(PhoneSettingsTest, TheToolbarSwitchIsSavedAndShownAsLastLeft) {
    auto screen = show<AccessibilityViewController>(AccessibilityViewController::kSceneIdentifier);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->gameToolbarSwitch()->isOn());
    EXPECT_EQ(screen->gameToolbarTitleLabel()->text(), "游戏工具栏");
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_accessibility.png", &error)) << error;
    }
    ASSERT_TRUE(user.tap(byId("gameToolbarSwitch")));
    user.step(0.5);
    EXPECT_FALSE(screen->gameToolbarSwitch()->isOn());
    EXPECT_TRUE(ApplicationData::sharedData()->disableGameToolbar());
    EXPECT_TRUE(ApplicationData::read()->disableGameToolbar()) << "written at once";
    auto reopened = show<AccessibilityViewController>(AccessibilityViewController::kSceneIdentifier);
    EXPECT_FALSE(reopened->gameToolbarSwitch()->isOn());
}

TEST_F(PhoneSettingsTest, FAQListIsSortedFittedAndOpensPlainEntries) {
    // Twelve times twenty characters gives 240, enough to wrap. The text has no quotes or
    // backslashes, so it can be spliced into the JSON as it is.
    std::string longQuestion;
    for (int i = 0; i < 12; ++i) longQuestion += "how do I pair a pad ";
    // The entries stand in the order 3, 1, 2, so a list left in file order would have "three"
    // first and not last.
    installFAQ(R"([{"index":3,"question":"three","answer":"see http://example.invalid"},)"
               R"({"index":1,"question":")" + longQuestion + R"(","answer":"a1"},{"index":2,"question":"two","answer":"a2"}])");
    auto help = show<HelpViewController>(HelpViewController::kSceneIdentifier);
    help->tableView()->userSelectRow({0, 1});
    user.step(0.6);
    auto list = std::dynamic_pointer_cast<FAQViewController>(nav->topViewController());
    ASSERT_TRUE(list);
    // The results arrive some time after the screen opens, so the loop runs until all three are
    // there; checking straight after the push could find the list empty.
    ASSERT_TRUE(env.runUntil([&] {
        user.flush();
        return list->results().size() == 3;
    }));
    user.step(0.5);
    EXPECT_FALSE(ProgressHUD::isVisible());
    EXPECT_EQ(list->results()[0].question, longQuestion);
    EXPECT_EQ(list->results()[2].question, "three");
    auto table = list->tableView();
    const double tall = table->rectForRowAtIndexPath({0, 0}).size.height;
    const double plain = table->rectForRowAtIndexPath({0, 1}).size.height;
    EXPECT_GT(tall, plain) << "a long question wraps and its row grows";
    // A separate cell, as wide as the table because the width decides where text wraps, is filled
    // with row 1's content. The table's row must be exactly one point higher than that cell's
    // fitting height.
    auto sizing = FAQTableViewCell::make();
    sizing->setBounds({0, 0, table->bounds().size.width, 44});
    list->configureCell(*sizing, {0, 1});
    EXPECT_DOUBLE_EQ(plain, sizing->fittingHeight() + 1);
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_faq_list.png", &error)) << error;
    }

    // Row 2 of the sorted list is the entry with index 3, so the title also proves that a tap
    // opens from the sorted order.
    table->userSelectRow({0, 2});
    user.step(0.6);
    auto entry = std::dynamic_pointer_cast<FAQDetailsViewController>(nav->topViewController());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->navigationItem()->title(), "three");
    EXPECT_EQ(entry->textView()->text(), "see http://example.invalid");
    EXPECT_EQ(entry->textView()->textContainerInset().top, 26);
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_faq_entry.png", &error)) << error;
    }
}

TEST_F(PhoneSettingsTest, AMalformedResourceGivesAnEmptyListAndNoHUD) {
    // An empty but valid list, an object cut off before its closing brace, and text that is no
    // JSON at all must all end the same way.
    for (const std::string json : {"[]", "{\"index\":1", "not json"}) {
        SCOPED_TRACE(json);
        installFAQ(json);
        // Starts the history afresh, so the first and last records checked below belong to this
        // round.
        ProgressHUD::reset();
        auto list = show<FAQViewController>(FAQViewController::kSceneIdentifier);
        ASSERT_TRUE(env.runUntil([&] {
            user.flush();
            return !ProgressHUD::isVisible();
        }));
        // A hidden HUD alone would also fit one that was never shown. The history tells them
        // apart: it must begin with progress and end with a dismissal.
        const auto& shown = ProgressHUD::history();
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown.front().kind, ProgressHUDKind::Progress);
        EXPECT_EQ(shown.back().kind, ProgressHUDKind::None) << "dismissed";
        EXPECT_TRUE(list->results().empty());
        EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 0);
    }
}

TEST_F(PhoneSettingsTest, TheBeginnerGuideIsTheTutorialOpenedFromHelp) {
    // SetUp registers only this area's scenes; the tutorial comes from the onboarding ones.
    registerOnboardingScenes();
    auto help = show<HelpViewController>(HelpViewController::kSceneIdentifier);
    help->tableView()->userSelectRow({0, 0});
    user.step(0.6);
    auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(nav->topViewController());
    ASSERT_TRUE(tutorial);
    EXPECT_EQ(tutorial->sourceType(), 1u);
    allowLeftovers();  // the tutorial's page animations
}

TEST_F(PhoneSettingsTest, DownloadOverlayFadesOverTheStackAndPushesNothing) {
    // Called here for the store address it puts in Info.plist, from which the code is drawn; the
    // FAQ list is just an empty filler.
    installFAQ("[]", "https://apps.example/quendle");
    auto help = show<HelpViewController>(HelpViewController::kSceneIdentifier);
    EXPECT_EQ(help->tableView()->numberOfRowsInSection(0), 3);
    help->tableView()->userSelectRow({0, 2});
    user.flush();
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nothing pushed";
    auto overlay = nav->view()->subviews().back();
    ASSERT_TRUE(byId("closeButton").within(overlay).one()) << "over the whole navigation controller, its bar included";
    auto code = std::dynamic_pointer_cast<ImageView>(byId("QRCodeImageView").within(overlay).one());
    ASSERT_TRUE(code);
    EXPECT_FALSE(code->image().isNull()) << "drawn from the store page's address";
    EXPECT_EQ(overlay->frame(), nav->view()->bounds());
    // The overlay is partly visible after 0.1 seconds and must be fully opaque at 0.25, which
    // bounds how long the fade may take.
    user.step(0.1);
    EXPECT_GT(overlay->alpha(), 0.0);
    user.step(0.15);
    EXPECT_DOUBLE_EQ(overlay->alpha(), 1.0);
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_download_overlay.png", &error)) << error;
    }
    ASSERT_TRUE(user.tap(byId("closeButton")));
    user.step(0.25);
    EXPECT_EQ(overlay->superview(), nullptr);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->topViewController(), help);
}

TEST(DownloadQRCode, OnlyAWebAddressIsDrawn) {
    EXPECT_FALSE(downloadQRCodeImage(std::nullopt, "https://apps.example/quendle").isNull());
    EXPECT_FALSE(downloadQRCodeImage(std::nullopt, "http://127.0.0.1/download").isNull());
    for (const std::string address : {"", "javascript:alert(1)", "file:///etc/passwd", "tel:123", "https://a b"})
        EXPECT_TRUE(downloadQRCodeImage(std::nullopt, address).isNull()) << address;
}

TEST_F(PhoneSettingsTest, AboutTheAppShowsBrandAndVersionAndCannotBeSelected) {
    auto about = show<AboutAppViewController>(AboutAppViewController::kSceneIdentifier);
    ASSERT_TRUE(about);
    EXPECT_EQ(about->title(), "关于app");
    // Lays the table out first, so that row 0 has a cell to hand back.
    about->tableView()->layoutIfNeeded();
    auto cell = about->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), Quendle::productName() + " " + bundleVersion());
    EXPECT_FALSE(about->tableView()->allowsSelection());
}

}  // namespace
}  // namespace quendle
