// The GL mirror page against the simulated box on loopback (heartbeat link, remote-display listener):
// when appearing opens the heartbeat and the library, the 5 s retry while linked, the application's
// resign and return, leaving while inactive, and the overlays switching each other off.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "app/Controllers/Remote/RemoteDisplay/RemoteDisplayViewController.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Connection/LinkManager.h"
#include "pelvaro/link/pelvaro_log.h"
#include "platform/device/WiFi.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sim/box/RemoteDisplayListener.h"
#include "sim/box/SimulatedBox.h"
#include "tests/app/Mirror/MirrorBox.h"
#include "tests/app/Mirror/MirrorTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::ui::testing::ScriptedUser;

// Opens and closes of the streaming library's decoder, from its log lines.
struct LibraryLog {
    // Registered as a plain function with a context pointer, so the counter object comes back
    // through context. The lock lets a line logged on another thread be counted while the test
    // thread reads.
    static void hook(void* context, const char* text) {
        auto* self = static_cast<LibraryLog*>(context);
        std::lock_guard lock(self->mutex);
        const std::string line(text);
        if (line.find("Open ZVC Decoder") != std::string::npos) ++self->opens;
        if (line.find("Close ZVC Decoder") != std::string::npos) ++self->closes;
    }
    // The hook holds this object's address, so the object must stay where it is until the
    // destructor clears the hook. The members are initialised before this body runs, so a line
    // logged at once finds the mutex and counters ready.
    LibraryLog() { pelvaro_set_log_hook(&LibraryLog::hook, this); }
    ~LibraryLog() { pelvaro_set_log_hook(nullptr, nullptr); }
    // Each call locks for one counter only. A condition that compares opens with closes makes two
    // separate reads, not one snapshot.
    int get(int LibraryLog::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
    std::mutex mutex;
    int opens = 0, closes = 0;
};

class MirrorPage : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        platform::WiFi::setProvider(wifi);
        box = testing::startMirrorBox(listener, true);
        ASSERT_TRUE(box);
        AppSettings::setOverride(AppSettings::Key::StreamPort, platform::Value(int64_t(0)));
        RemoteDisplayPacketSender::setCurrent(std::make_shared<testing::RecordingSender>());
        window = makeWindow();
        // The application runs in the foreground, as when the box's screen is mirrored.
        if (!Application::shared()->isLaunched()) Application::shared()->launch(nullptr);
        // The application is shared by the tests of a process and launched just once, so this also
        // catches a test that left it in the background.
        ASSERT_EQ(Application::shared()->applicationState(), ApplicationState::Active);
    }
    void TearDown() override {
        // The page leaves first, while the link, the box and the packet sender it may use still
        // exist. The flush lets its leaving finish before they are taken away.
        window->setRootViewController(nullptr);
        user.flush();
        unlink();
        box->stop();
        RemoteDisplayPacketSender::setCurrent(nullptr);
        platform::WiFi::setProvider(nullptr);
        AppSettings::setOverride(AppSettings::Key::RemoteDisplayHeartbeatPort, platform::Value());
        AppSettings::setOverride(AppSettings::Key::StreamPort, platform::Value());
        allowLeftovers();
        UITestFixture::TearDown();
    }
    void link() {
        LinkManager::shared()->linkToQuendle(testing::loopbackBox("127.0.0.1", box->profile().heartbeatPort));
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_TRUE(env.runUntil([] { return LinkManager::shared()->heartbeatState() == HeartbeatStateLinked; }));
    }
    void unlink() {
        // TearDown also runs this after tests that never linked or have already unlinked, so it
        // waits for the state and not for a change of state.
        LinkManager::shared()->clearup();
        env.runUntil([] { return LinkManager::shared()->heartbeatState() == HeartbeatStateUnlinked; });
    }
    // The caller's reference keeps the page alive after the window drops it, which is how tests
    // can still ask started() once the page has left.
    std::shared_ptr<RemoteDisplayViewController> show() {
        auto page = RemoteDisplayViewController::newInstance();
        window->setRootViewController(page);
        user.flush();
        return page;
    }
    // The condition is never true, so the loop runs for its full 0.15 limit. Tests use it before
    // checking that something did not happen, which gives them no event to wait for.
    void quiet() { env.runUntil([] { return false; }, 0.15); }

    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("quendle_0001"));
    std::shared_ptr<sim::RemoteDisplayListener> listener = std::make_shared<sim::RemoteDisplayListener>(0);
    std::unique_ptr<sim::SimulatedBox> box;
    std::shared_ptr<Window> window;
    // Declared last and so destroyed first: the log hook is gone before the box, the listener and
    // the other members are.
    LibraryLog library;
};

TEST_F(MirrorPage, AppearingMirrorsOnlyWhenLinkedOnABoxAccessPointAndActive) {
    struct Case {
        bool linked;
        std::optional<std::string> ssid;
        bool active;
    };
    std::vector<Case> cases;
    // Linked is the outermost loop, so the 12 cases run as 6 linked and then 6 unlinked, and the
    // link is made once and dropped once.
    for (bool linked : {true, false})
        for (auto ssid : {std::optional<std::string>("quendle_0001"), std::optional<std::string>("HomeNetwork"),
                          std::optional<std::string>()})
            for (bool active : {true, false}) cases.push_back({linked, ssid, active});
    bool isLinked = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.linked ? "linked " : "unlinked ") + c.ssid.value_or("(none)") +
                     (c.active ? " active" : " inactive"));
        if (c.linked && !isLinked) link();
        if (!c.linked && isLinked) unlink();
        isLinked = c.linked;
        wifi->setSSID(c.ssid);
        if (!c.active) Application::shared()->enterBackground();
        // The listener keeps the connections of earlier cases, so each case counts only what it
        // adds.
        const size_t before = listener->connections().size();
        auto page = show();
        // An empty ssid compares unequal to the text, so having no network name counts as not
        // being on the box's access point.
        const bool expected = c.linked && c.ssid == "quendle_0001" && c.active;
        if (expected) {
            ASSERT_TRUE(env.runUntil([&] { return page->started() && listener->beatCount() > 0; }));
        } else {
            quiet();
        }
        EXPECT_EQ(listener->connections().size() - before, expected ? 1u : 0u);
        EXPECT_EQ(page->started(), expected);
        // Nothing is drawn before the heartbeat's first attempt made the page's context.
        if (!expected) {
            EXPECT_EQ(page->glView()->drawCount(), 0u);
        }
        // The page leaves before the application returns to the foreground; otherwise an inactive
        // case would also exercise the return.
        window->setRootViewController(nullptr);
        user.flush();
        EXPECT_FALSE(page->started());
        if (!c.active) Application::shared()->enterForeground();
        user.flush();
    }
    // Equality would hold at 0 and 0 as well, so the check that follows pins the count to 1.
    ASSERT_TRUE(env.runUntil([&] { return library.get(&LibraryLog::closes) == library.get(&LibraryLog::opens); }));
    EXPECT_EQ(library.get(&LibraryLog::opens), 1);  // only the linked, active page on a box access point
}

TEST_F(MirrorPage, ARefusedHeartbeatIsRetriedAfterFiveSecondsWhileLinkedNeverAtZero) {
    link();
    listener->setFaults({true, 0, {}});
    auto page = show();
    // The listener records a refused connection too. The missing remoteMotion() shows that the
    // page has dealt with the failure, so the clock is not moved too early.
    ASSERT_TRUE(env.runUntil([&] { return listener->connections().size() == 1 && !page->remoteMotion(); }));
    // 4.9 s and then 0.2 s more bracket the 5 s delay: still one connection at 4.9, the second by
    // 5.1.
    env.advance(4.9);
    quiet();
    EXPECT_EQ(listener->connections().size(), 1u);
    env.advance(0.2);
    ASSERT_TRUE(env.runUntil([&] { return listener->connections().size() == 2; }));
    // At link state 0 the next failure schedules nothing.
    ASSERT_TRUE(env.runUntil([&] { return !page->remoteMotion(); }));
    unlink();
    // Each 6 s span is longer than the retry delay. The first covers a retry left over from the
    // second failure, the second any that might follow it.
    env.advance(6.0);
    quiet();
    env.advance(6.0);
    quiet();
    EXPECT_EQ(listener->connections().size(), 2u);
}

TEST_F(MirrorPage, ResignAndReturnCloseAndReopenTheLibraryOnceEach) {
    link();
    auto page = show();
    ASSERT_TRUE(env.runUntil([&] { return library.get(&LibraryLog::opens) == 1 && listener->beatCount() > 0; }));
    user.sendToBackground();
    // The heartbeat goes; the library stays open while the page stays.
    ASSERT_TRUE(env.runUntil([&] { return listener->connections().back().closedAt >= 0; }));
    quiet();
    EXPECT_EQ(library.get(&LibraryLog::closes), 0);
    user.bringToForeground();
    // The library opens on the main thread and the box takes the heartbeat on its own: nothing
    // orders the two, so the wait is for both.
    ASSERT_TRUE(env.runUntil(
        [&] { return library.get(&LibraryLog::opens) == 2 && listener->connections().size() == 2; }));
    // The count was still 0 in the background, so this close belongs to the return. Two opens
    // against one close leave one library open.
    EXPECT_EQ(library.get(&LibraryLog::closes), 1);
    EXPECT_TRUE(page->started());
}

TEST_F(MirrorPage, LeavingWhileInactiveClosesTheLibrary) {
    link();
    auto page = show();

    ASSERT_TRUE(env.runUntil([&] { return library.get(&LibraryLog::opens) == 1; }));
    Application::shared()->enterBackground();
    window->setRootViewController(nullptr);
    user.flush();
    EXPECT_FALSE(page->started());
    ASSERT_TRUE(env.runUntil([&] { return library.get(&LibraryLog::closes) == 1; }));
    // Restores the shared application, whose active state SetUp asserts for the next test.
    Application::shared()->enterForeground();
}

TEST_F(MirrorPage, AHeldFingerSwitchesTheOverlayOffAndAnActivePanelTheTouchLayer) {
    auto page = show();
    auto controls = page->controlsView();
    ASSERT_TRUE(controls);
    user.touchDown(1, {300, 300});
    EXPECT_FALSE(controls->isUserInteractionEnabled());
    user.touchUp(1);
    EXPECT_TRUE(controls->isUserInteractionEnabled());
    ASSERT_TRUE(user.touchDown(2, ScriptedUser::screenCenter(*controls->assistiveTouchView()->assistiveTouchButton())));
    EXPECT_FALSE(page->interactionView()->isUserInteractionEnabled());
    user.touchUp(2);
    // Finger 2 tapped the panel's button, so the touch layer is checked after 0.3 s, longer than
    // the panel's 0.2 s opening, and not right at the lift as for finger 1.
    user.step(0.3);
    EXPECT_TRUE(page->interactionView()->isUserInteractionEnabled());
}

TEST_F(MirrorPage, WithTheToolbarSwitchedOffThereIsNoOverlay) {
    // Set before show(), so the page is created with the toolbar already off, and put back at the
    // end because the data object is shared.
    ApplicationData::sharedData()->setDisableGameToolbar(true);
    auto page = show();
    EXPECT_FALSE(page->controlsView());
    ApplicationData::sharedData()->setDisableGameToolbar(false);
}

}  // namespace
}  // namespace quendle
