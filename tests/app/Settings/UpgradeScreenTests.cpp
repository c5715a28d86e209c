// The box system upgrade screen against the simulated box on the virtual clock: the panels it shows
// for what the box answers, the download, cancel and install taps, the time-out, the prompts
// (once each, held back while a pad is shown) and what leaving the screen sends.
#include <gtest/gtest.h>

#include <set>

#include "app/Controllers/More/System/UpgradeQuendleSystemViewController.h"
#include "app/Models/More/DoNotDisturbManager.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using platform::ui::ControlState;
using platform::ui::testing::byId;
using platform::ui::testing::byText;
using sim::ScriptedReply;
using testing::upgradeReply;

// Drives the upgrade screen as a user would and checks both what it draws and what it asks the
// box. A test first sets the simulated box's state or queues scripted replies, then pushes the
// screen with show(), moves time until the wanted state is reached, and compares texts and request
// numbers. The record of requests builds up during a test, so it is cleared just before the action
// whose requests are compared as a list. The environment object registers during static
// initialisation, before the tests run, and googletest owns and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

// Each test gets its own window and navigation stack; the screen itself comes only from show(), so
// a test can prepare the box's state before the first request goes out.
class UpgradeScreen : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        // Half a second between continuous replies keeps the progress tests within waits of a few
        // virtual seconds.
        control->setContinuousInterval(0.5);
        window = makeWindow();
        // A plain controller sits at the root, so popping the upgrade screen leaves a stack of
        // one.
        nav = platform::ui::NavigationController::make(platform::ui::ViewController::make());
        window->setRootViewController(nav);
        user.step();
    }
    void TearDown() override {
        // The fixture's own references go in order, screen, window root, then stack, and the
        // half-second step lets pending work run before the base class takes the rest down.
        screen.reset();
        window->setRootViewController(nullptr);
        nav.reset();
        user.step(0.5);
        LinkedBoxTest::TearDown();
    }
    // Pushes a new screen; whether the checking panel showed as it loaded.
    bool show() {
        screen = std::make_shared<UpgradeQuendleSystemViewController>();
        // Asking for the view loads it before the push. The panel is read on the next line, before
        // any step, so a quick answer cannot have replaced it yet.
        screen->view();
        const bool checking = !screen->checkingForUpdatesView()->isHidden();
        nav->pushViewController(screen, false);
        user.step();
        return checking;
    }
    // One button serves three purposes, and its title tells which: download with the size, cancel
    // with the percentage, or install.
    std::string title() { return screen->someNewVersionView()->downloadButton()->currentTitle(); }
    bool shows(const std::string& text) { return !byText(text).findAll().empty(); }
    // ASSERT_TRUE needs a void function and leaves only this helper, so after a missed tap the
    // test body still runs on.
    void tapDownload() {
        user.step();
        ASSERT_TRUE(user.tap(byId("DownloadButton")));
        user.step(0.3);  // an alert comes in
    }
    void tapText(const std::string& text) {
        ASSERT_TRUE(user.tap(byText(text)));
        user.step(0.3);  // the alert's fade, then its handler
    }

    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::NavigationController> nav;
    // Shared with the navigation stack: popping alone does not destroy the screen while this
    // reference is held.
    std::shared_ptr<UpgradeQuendleSystemViewController> screen;
};

TEST_F(UpgradeScreen, ABoxWithoutANewVersionShowsNoUpdates) {
    control->updateState([](sim::BoxState& s) { s.newVersion.clear(); });
    EXPECT_TRUE(show());
    ASSERT_TRUE(env.runUntil([&] { return !screen->noUpdatesView()->isHidden(); }));
    EXPECT_TRUE(screen->checkingForUpdatesView()->isHidden());
    EXPECT_TRUE(screen->someNewVersionView()->isHidden());
    // Having no new version is told by the panel alone, without a prompt.
    EXPECT_FALSE(screen->alertController());
    EXPECT_EQ(screen->title(), "升级Quendle系统");
    EXPECT_TRUE(shows("您现在使用的是最新的Quendle！"));
}

TEST_F(UpgradeScreen, ADownloadUnderWayIsFollowedWithoutATap) {
    control->updateState([](sim::BoxState& s) {
        s.downloading = true;
        s.progress = 30;
    });
    show();
    ASSERT_TRUE(env.runUntil([&] { return screen->currentState() == UpgradeStateDownloading; }));
    EXPECT_FALSE(screen->someNewVersionView()->isHidden());
    // The box starts at 30, so 40 % can appear only after a later progress report has reached the
    // screen. The bar must show the same number as a fraction, 0.4.
    ASSERT_TRUE(advanceUntil([&] { return title() == "取消下载(40%)"; }, 3));
    EXPECT_FLOAT_EQ(screen->someNewVersionView()->progressView()->progress(), 0.4f);
    // upgrade_downloading.png in the test's working folder, for a person to look at.
    std::string error;
    EXPECT_TRUE(platform::ui::Screenshot::write("upgrade_downloading.png", platform::ui::renderScreen(), &error))
        << error;
    EXPECT_EQ(screen->someNewVersionView()->frame().size.height, 181);

    // Leaving ends the progress replies, not the box's download.
    control->clearRecord();
    nav->popViewController(false);
    // The pop drops the stack's reference and this drops the fixture's; both must go before the
    // screen can be destroyed.
    screen.reset();
    user.step();
    settle();
    // Leaving sends 28 once, which ends the progress replies. Request 26 is the cancel and must
    // not go out, so the box keeps downloading.
    EXPECT_EQ(requestsNumbered(28), 1u);
    EXPECT_EQ(requestsNumbered(26), 0u);
    EXPECT_TRUE(control->state().downloading);
}

TEST_F(UpgradeScreen, TheSecondHundredCompletesAndTheButtonInstalls) {
    control->updateState([](sim::BoxState& s) {
        s.downloading = true;
        s.progress = 100;
    });
    // The first progress reply comes a second later, so the screen is seen at 100 % first.
    control->queueSettingReplies(27, {upgradeReply(100).after(1.0)});
    show();
    ASSERT_TRUE(env.runUntil([&] { return screen->currentState() == UpgradeStateDownloading; }));
    // Standing at 100 % is not yet completion: the state is still downloading and the button still
    // offers to cancel. It takes a further report of 100 to complete.
    EXPECT_EQ(title(), "取消下载(100%)");
    ASSERT_TRUE(advanceUntil([&] { return screen->currentState() == UpgradeStateDownloadCompleted; }, 3));
    user.step();
    EXPECT_TRUE(shows("新版本下载完成。"));
    EXPECT_EQ(title(), "现在升级");

    settle();  // what the finished download asked lands before the record is cleared
    control->clearRecord();
    tapDownload();
    settle();
    // The same button now installs, and the tap sends 29 and nothing else.
    EXPECT_EQ(requestNumbers(), std::vector<uint32_t>{29});
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "the screen popped";
    EXPECT_FALSE(shows("新版本下载完成。"));
}

TEST_F(UpgradeScreen, ACancelEndsInANewVersionThatIsCheckedAgainBeforeTheNextDownload) {
    show();
    ASSERT_TRUE(env.runUntil([&] { return screen->currentState() == UpgradeStateNewVersionAvailable; }));
    EXPECT_EQ(title(), "下载(100 MB)");
    tapDownload();
    ASSERT_TRUE(env.runUntil([&] { return screen->currentState() == UpgradeStateDownloading; }));
    EXPECT_EQ(title(), "取消下载(0%)");

    // While downloading, the button asks first; nothing is cancelled until the question is
    // confirmed.
    tapDownload();
    ASSERT_TRUE(shows("确定要取消下载吗？"));
    // This answer declines the question, not the download, which goes on.
    tapText("取消");
    EXPECT_EQ(screen->currentState(), UpgradeStateDownloading);
    EXPECT_FALSE(shows("确定要取消下载吗？"));

    tapDownload();
    // Cleared with the question already open, so the record starts with what confirming it sends.
    control->clearRecord();
    tapText("确定");
    ASSERT_TRUE(advanceUntil([&] { return screen->currentState() == UpgradeStateNewVersionAvailable; }, 2));
    EXPECT_EQ(title(), "下载(100 MB)");
    // A cancel raises this flag, and the next tap on download then checks the version again before
    // starting.
    EXPECT_TRUE(screen->shouldCheckingForUpdates());

    tapDownload();
    ASSERT_TRUE(env.runUntil([&] { return requestsNumbered(27) == 1; }));
    settle();
    // Confirming gave 26 (cancel) and 28 (end of the progress replies). The next tap gave 23
    // (check), 25 (start) and 27 (progress), and the order matters: the check has to precede the
    // start.
    EXPECT_EQ(requestNumbers(), (std::vector<uint32_t>{26, 28, 23, 25, 27}));
    EXPECT_FALSE(screen->shouldCheckingForUpdates());
}

// Starting at 90 lets the download finish while the question is still open. The answer must be
// judged by the state at the moment of confirming, not by the state in which the question was
// asked.
TEST_F(UpgradeScreen, ConfirmingTheCancelAfterTheDownloadFinishedKeepsTheDownload) {
    control->updateState([](sim::BoxState& s) {
        s.downloading = true;
        s.progress = 90;
    });
    show();
    ASSERT_TRUE(env.runUntil([&] { return screen->currentState() == UpgradeStateDownloading; }));
    tapDownload();
    ASSERT_TRUE(shows("确定要取消下载吗？"));
    // The box finishes while the question is open.
    ASSERT_TRUE(advanceUntil([&] { return screen->currentState() == UpgradeStateDownloadCompleted; }, 5));
    settle();
    control->clearRecord();
    tapText("确定");
    settle();
    EXPECT_EQ(requestsNumbered(26), 0u) << "no cancel was sent";
    EXPECT_EQ(screen->currentState(), UpgradeStateDownloadCompleted);
    EXPECT_EQ(title(), "现在升级");
    // The flag a cancel would raise stays down, so the button keeps offering the install.
    EXPECT_FALSE(screen->shouldCheckingForUpdates());
}

TEST_F(UpgradeScreen, NoAnswerInTenSecondsShowsTheFailureAndALateAnswerStillShowsItsPanel) {
    // Twelve seconds is two more than the screen waits, so the time-out comes first and the answer
    // still arrives within the test.
    control->queueSettingReplies(23, {upgradeReply(0).after(12)});
    show();
    // The box counts the reply's delay from when it holds the request: virtual time moves only
    // once it does.
    ASSERT_TRUE(env.runUntil([&] { return requestsNumbered(23) == 1; }));
    advanceLinked(9.9);
    EXPECT_FALSE(screen->checkingForUpdatesView()->isHidden());
    // 9.9 + 0.1 reaches the tenth second exactly; a tenth earlier the checking panel was still up.
    env.advance(0.1);
    user.step();
    EXPECT_TRUE(shows("网络超时，请重试。"));
    EXPECT_TRUE(screen->checkingForUpdatesView()->isHidden());
    EXPECT_TRUE(screen->someNewVersionView()->isHidden());
    // The answer is due two seconds after the time-out. It replaces the failure with the new
    // version's panel, so a time-out does not close the screen to later replies.
    ASSERT_TRUE(advanceUntil([&] { return !screen->someNewVersionView()->isHidden(); }, 4));
    EXPECT_EQ(screen->currentState(), UpgradeStateNewVersionAvailable);
}

TEST_F(UpgradeScreen, RepeatedFailuresPromptOnce) {
    show();
    ASSERT_TRUE(env.runUntil([&] { return screen->currentState() == UpgradeStateNewVersionAvailable; }));
    control->queueSettingReplies(27, {ScriptedReply::error(1, "a"), ScriptedReply::error(1, "b"),
                                      ScriptedReply::error(1, "c")});
    // The limit matches the three queued errors, so no ordinary progress reply follows them.
    control->setContinuousLimit(27, 3);
    // Collects alerts by identity: the same alert seen three times counts once, while a second
    // alert would make the set grow.
    std::set<RVAlertController*> prompts;
    tapDownload();
    for (size_t failures = 1; failures <= 3; ++failures) {
        // The reply to 25, then the failed progress replies one by one.
        ASSERT_TRUE(advanceUntil([&] { return control->sent("SETTING").size() >= failures + 1; }, 3));
        settle();
        // Sampled in each round, since looking only at the end would miss a prompt that had been
        // replaced in between.
        if (auto alert = screen->alertController()) prompts.insert(alert.get());
    }
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(screen->currentState(), UpgradeStateFailed);
}

TEST_F(UpgradeScreen, PromptsWaitWhileAPadIsShown) {
    control->updateState([](sim::BoxState& s) {
        s.downloading = true;
        s.progress = 100;
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    // Posted before the screen exists, so the hold must also apply to a screen opened while the
    // pad is already up.
    center.post(DoNotDisturbDidStartNotification);
    show();
    ASSERT_TRUE(advanceUntil([&] { return screen->currentState() == UpgradeStateDownloadCompleted; }, 3));
    user.step();
    EXPECT_FALSE(shows("新版本下载完成。"));
    // Nothing but this notification happens before the prompt appears, so the prompt was kept and
    // not dropped.
    center.post(DoNotDisturbDidStopNotification);
    user.step();
    EXPECT_TRUE(shows("新版本下载完成。"));
}

// The release notes' address comes from the box: only web addresses reach the web view.
TEST_F(UpgradeScreen, TheReleaseNotesLoadOnlyWebAddresses) {
    // The upper-case scheme must load too, so the comparison ignores case; script and file
    // addresses must not reach the web view.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1/notes.html", true}, {"HTTPS://127.0.0.1/notes", true}, {"javascript:alert(1)", false},
        {"file:///etc/passwd", false}, {"", false}};
    for (const auto& [address, loads] : cases) {
        SCOPED_TRACE(address);
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding by its plain name.
        control->updateState([&address = address](sim::BoxState& s) { s.releaseNotesAddress = address; });
        control->clearRecord();
        auto notes = std::make_shared<NewVersionDetailsViewController>();
        nav->pushViewController(notes, false);
        user.step();
        // Waits until the box has answered. Without this, a count of zero loads could pass simply
        // because no address had arrived.
        ASSERT_TRUE(env.runUntil([&] { return !control->sent("SETTING").empty(); }));
        settle();
        EXPECT_EQ(notes->title(), "查看详情");
        EXPECT_EQ(notes->webView()->loads().size(), loads ? 1u : 0u);
        nav->popViewController(false);
        user.step(0.5);
    }
}

}  // namespace
}  // namespace quendle
