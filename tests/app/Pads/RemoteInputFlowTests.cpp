// Remote text entry and the coordinator against the simulated box's control
// server on loopback, the screens in windows of the headless toolkit,
// animations on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteManager.h"
#include "platform/ui/Application.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"
#include "tests/app/Models/RemoteControl/RemoteTestSupport.h"

namespace quendle {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

using platform::Value;
using platform::ui::testing::byId;
using namespace platform::ui;

Value description(std::initializer_list<std::pair<const std::string, Value>> fields) {
    Value v;
    for (const auto& [k, f] : fields) v.set(k, f);
    return v;
}

class RemoteInputFlow : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        registerRemoteScenes();
        ASSERT_TRUE(control->start());
        AppSettings::setOverride(AppSettings::Key::ControlPort, Value(static_cast<int64_t>(control->port())));
        current = testing::makeCurrentBox("127.0.0.1");
        channel = DefaultTCPManager::create();
        channel->connectToHost("127.0.0.1");
        ASSERT_TRUE(
            env.runUntil([&] { return channel->isConnected() && control->openConnectionCount() == 1; }));
        RemoteChannels::setControlProvider([this] { return channel; });
        RemoteChannels::setControllerModeProvider([this] { return controllerMode; });
        window = makeWindow();
        source = ViewController::make();
        window->setRootViewController(source);
        user.flush();
        manager = RemoteManager::create();
        manager->setSourceViewController(source);
        channel->addDelegate(inputFrames);
        testing::CapturedLog::shared().clear();
    }
    void TearDown() override {
        manager.reset();
        MirrorPagePresenter::shared()->forget();  // the mirror word's reason goes with the test
        user.step(0.5);
        RemoteChannels::reset();
        RemoteDisplayPages::registerPage(RemoteDisplayPages::QualcommRemoteDisplayViewController, {});
        channel->disconnect();
        channel.reset();
        env.advance(6.0);  // the channel's timers fire once more, find it gone and end
        control->stop();
        AppSettings::clearOverrides();
        Quendle::setCurrentQuendle(nullptr);
        allowLeftovers();  // the channel's keep-alive and reconnect timers
        UITestFixture::TearDown();
    }

    // Messages of one identifier the box received in "RemoteInput" frames.
    std::vector<sim::control::PhoneByteMessage> received(uint32_t identifier) {
        std::vector<sim::control::PhoneByteMessage> out;
        for (const auto& f : control->received(sim::kRemoteInputModule))
            if (f.byteMessage && f.byteMessage->message.identifier == identifier)
                out.push_back(*f.byteMessage);
        return out;
    }
    std::vector<int32_t> actions() { return control->state().textEntry.actions; }
    // Runs the main queue and the virtual clock until the condition holds (I/O in
    // real time).
    bool until(const std::function<bool()>& condition) {
        for (int i = 0; i < 250; ++i) {
            if (env.runUntil(condition, 0.02)) return true;
            user.step(0.02);
        }
        return condition();
    }
    // Opens a text entry and waits for the screen and both description answers
    // (one per UUID the phone sends) to be read by the phone: a description that
    // lands after typing has begun sets the field's text anew.
    std::shared_ptr<RemoteInputViewController> openEntry(const Value& info) {
        const size_t answered = control->sent(sim::kRemoteInputModule).size();
        const size_t read = inputFrames->count;
        control->beginTextEntry(info);
        // The box's frames: the entry's announcement, then a description per UUID.
        EXPECT_TRUE(until([&] {
            return manager->remoteInputViewController() &&
                   control->sent(sim::kRemoteInputModule).size() >= answered + 3 &&
                   inputFrames->count >= read + 3;
        }));
        user.step(0.5);
        return manager->remoteInputViewController();
    }

    // Counts the text-entry frames the phone has read (on the main queue, after
    // the remote manager's own delegate).
    struct FrameCounter : DefaultTCPManagerDelegate {
        std::atomic<size_t> count{0};
        void defaultTCPManagerDidReadFrame(DefaultTCPManager&, const DefaultTCPReceivedFrame& frame) override {
            if (frame.view().moduleName() == std::string_view(sim::kRemoteInputModule)) ++count;
        }
    };
    std::shared_ptr<FrameCounter> inputFrames = std::make_shared<FrameCounter>();

    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::shared_ptr<Quendle> current;
    std::shared_ptr<DefaultTCPManager> channel;
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> source;
    std::shared_ptr<RemoteManager> manager;
    int64_t controllerMode = 0;
};

TEST_F(RemoteInputFlow, TypingReachesTheBoxsFieldAndConfirmClosesTheEntry) {
    auto screen =
        openEntry(description({{"inputType", int64_t{1}}, {"imeOptions", int64_t{6}}, {"hintText", "Name"}}));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(manager->hasRemoteInputWindow());
    EXPECT_EQ(manager->remoteInputWindow()->windowLevel(), kWindowLevelNormal + 1);
    // One UUID as the transition completes, another when the screen appears: two
    // different ones.
    const auto uuids = received(sim::control::kInputUUID);
    ASSERT_EQ(uuids.size(), 2u);
    EXPECT_NE(uuids[0].uuid, uuids[1].uuid);
    EXPECT_EQ(screen->hintLabel.lock()->text(), "Name");
    EXPECT_EQ(manager->currentInputType(), RemoteTransitionTypeShowInput);

    // The keyboard is up (216 high): the bar rides on it.
    EXPECT_DOUBLE_EQ(screen->remoteInputAccessoryView()->frame().origin.y, 667 - (40 + 216));

    ASSERT_TRUE(user.type("ab"));
    ASSERT_TRUE(user.type("中"));
    ASSERT_TRUE(until([&] { return control->state().textEntry.text == "ab中"; }));
    EXPECT_EQ(control->state().textEntry.cursorPosition, 5);
    const auto texts = control->state().textEntry.texts;
    ASSERT_FALSE(texts.empty());
    EXPECT_FALSE(texts.back().secure);
    // No phone log line carries the typed text.
    for (const auto& line : testing::CapturedLog::shared().lines())
        EXPECT_EQ(line.find("ab"), std::string::npos) << line;

    screen.reset();
    control->setModuleSilent(sim::kRemoteInputModule,
                             true);  // the box's 10108 waits
    ASSERT_TRUE(user.tap(byId("confirmButton")));
    EXPECT_FALSE(manager->hasRemoteInputWindow());
    auto sentActions = [&] {
        std::vector<int32_t> out;
        for (const auto& m : received(sim::control::kInputAction)) out.push_back(m.imeOptions);
        return out;
    };
    ASSERT_TRUE(until([&] { return sentActions().size() >= 2; }));
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(sentActions(), (std::vector<int32_t>{6, 1}));
    EXPECT_EQ(manager->currentInputType(),
              RemoteTransitionTypeShowInput);  // until the box's 10108
    control->setModuleSilent(sim::kRemoteInputModule, false);
    control->endTextEntry();
    ASSERT_TRUE(until([&] { return manager->currentInputType() == RemoteTransitionTypeHideInput; }));
    EXPECT_TRUE(manager->idle());
    // The confirmed entry is over: a shake sends no cancel for it.
    platform::NotificationCenter::defaultCenter().post(ShakeNotification);
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(sentActions(), (std::vector<int32_t>{6, 1}));
}

TEST_F(RemoteInputFlow, AnEntryTheBoxEndedTakesNoCancelFromALaterShakeOrTheEnd) {
    auto screen = openEntry(description({{"inputType", int64_t{1}}, {"imeOptions", int64_t{6}}}));
    ASSERT_TRUE(screen);
    screen.reset();
    control->endTextEntry();  // the box's 10108
    ASSERT_TRUE(until([&] { return manager->currentInputType() == RemoteTransitionTypeHideInput; }));
    EXPECT_FALSE(manager->hasRemoteInputWindow());
    platform::NotificationCenter::defaultCenter().post(ShakeNotification);
    platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillTerminateNotification);
    env.runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(actions().empty());
}

TEST_F(RemoteInputFlow, NextAndPreviousStayAndAShakeClosesWithOneCancel) {
    auto screen = openEntry(description({{"inputType", int64_t{1}}, {"imeOptions", int64_t{5}}}));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(user.tap(byId("nextButton")));
    ASSERT_TRUE(user.tap(byId("previousButton")));
    ASSERT_TRUE(until([&] { return actions().size() == 2; }));
    EXPECT_EQ(actions(), (std::vector<int32_t>{5, 7}));
    EXPECT_TRUE(manager->hasRemoteInputWindow());
    // The return key of a "next" field asks for next as well.
    ASSERT_TRUE(user.pressReturn());
    ASSERT_TRUE(until([&] { return actions().size() == 3; }));
    EXPECT_EQ(actions().back(), 5);

    platform::NotificationCenter::defaultCenter().post(ShakeNotification);
    user.flush();
    EXPECT_FALSE(manager->hasRemoteInputWindow());
    ASSERT_TRUE(until([&] { return actions().size() == 4; }));
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(actions(), (std::vector<int32_t>{5, 7, 5, 1}));
    EXPECT_EQ(manager->currentInputType(), RemoteTransitionTypeHideInput);
}

TEST_F(RemoteInputFlow, SecureFieldsReachTheBoxMaskedInItsRecordOnly) {
    auto screen =
        openEntry(description({{"inputType", int64_t{129}}, {"imeOptions", int64_t{6}}, {"fieldName", ""}}));
    ASSERT_TRUE(screen);
    auto field = screen->textField.lock();
    EXPECT_TRUE(field->isSecureTextEntry());
    std::mutex boxLogMutex;
    std::vector<std::string> boxLog;
    control->setLogger([&](const std::string& line) {
        std::lock_guard lock(boxLogMutex);
        boxLog.push_back(line);
    });
    ASSERT_TRUE(user.type("pw"));
    ASSERT_TRUE(until([&] { return control->state().textEntry.text == "pw"; }));  // in clear: the protocol's
    EXPECT_TRUE(control->state().textEntry.texts.back().secure);
    control->setLogger(nullptr);
    // The box's log shows the field masked, one bullet a character.
    EXPECT_TRUE(std::any_of(boxLog.begin(), boxLog.end(), [](const std::string& line) {
        return line.find("control: text entry field \"\u2022\u2022\" cursor 2") != std::string::npos;
    }));
    for (const auto& line : boxLog) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    for (const auto& line : testing::CapturedLog::shared().lines())
        EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

// ---------------------------------------------------------------- the mirrored
// page

// Pages made (the mirrored screen's own pages belong to another part; a plain
// controller stands in).
struct Pages {
    int made = 0;
    Pages() {
        for (const char* name : {RemoteDisplayPages::RemoteDisplayViewController,
                                 RemoteDisplayPages::QualcommRemoteDisplayViewController,
                                 RemoteDisplayPages::SlaveRemoteDispalyViewController})
            RemoteDisplayPages::registerPage(name, [this] {
                ++made;
                return ViewController::make();
            });
    }
    ~Pages() {
        for (const char* name : {RemoteDisplayPages::RemoteDisplayViewController,
                                 RemoteDisplayPages::QualcommRemoteDisplayViewController,
                                 RemoteDisplayPages::SlaveRemoteDispalyViewController})
            RemoteDisplayPages::registerPage(name, {});
    }
};

struct NotificationLog {
    std::vector<std::string> names;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens;
    NotificationLog() {
        for (const char* name : {DoNotDisturbDidStartNotification, DoNotDisturbDidStopNotification})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr,
                [this](const platform::Notification& n) { names.push_back(n.name()); }));
    }
    ~NotificationLog() {
        for (auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }
};

TEST_F(RemoteInputFlow, ShowThenHideDuringTheShowDismissesAfterwards) {
    Pages pages;
    NotificationLog notes;
    control->pushMotion(1);
    ASSERT_TRUE(env.runUntil([&] { return manager->isTransiting(); }));
    control->pushMotion(0);
    ASSERT_TRUE(
        env.runUntil([&] { return manager->destinationMotionType() == RemoteTransitionTypeHideMotion; }));
    EXPECT_EQ(manager->currentMotionType(),
              RemoteTransitionTypeNone);  // the show still runs
    ASSERT_TRUE(until([&] {
        return manager->currentMotionType() == RemoteTransitionTypeHideMotion && !manager->isTransiting();
    }));
    user.step(0.5);
    EXPECT_EQ(pages.made, 1);
    EXPECT_FALSE(source->presentedViewController());
    EXPECT_EQ(notes.names,
              (std::vector<std::string>{DoNotDisturbDidStartNotification, DoNotDisturbDidStopNotification}));
    EXPECT_TRUE(testing::CapturedLog::shared().contains("Continue to transit to types 2"));
}

TEST_F(RemoteInputFlow, TwoShowsPresentOnePageAndALoginReplyOpensIt) {
    Pages pages;
    control->pushMotion(1);
    control->pushMotion(1);
    ASSERT_TRUE(until([&] {
        return manager->currentMotionType() == RemoteTransitionTypeShowMotion && !manager->isTransiting();
    }));
    user.step(0.5);
    EXPECT_EQ(pages.made, 1);
    EXPECT_TRUE(source->presentedViewController());
    // The mirrored state says "not shown" without its key: an error, and the page
    // goes.
    platform::NotificationCenter::defaultCenter().post(ScreenMirrorStateDidChangeNotification);
    ASSERT_TRUE(until([&] {
        return manager->currentMotionType() == RemoteTransitionTypeHideMotion && !manager->isTransiting();
    }));
    user.step(0.5);
    EXPECT_FALSE(source->presentedViewController());
    // A log-in reply saying the mirrored screen runs opens the page.
    control->pushConnectionResponse(true);
    ASSERT_TRUE(until([&] {
        return manager->currentMotionType() == RemoteTransitionTypeShowMotion && !manager->isTransiting();
    }));
    user.step(0.5);
    EXPECT_EQ(pages.made, 2);
    EXPECT_TRUE(current->remoteDisplayStarted());
}

TEST_F(RemoteInputFlow, NoPageFinishesAtOnceAndSecondaryPhonesAndMultiplayerBoxesIgnoreMotion) {
    // No page can be made: the transition ends at once, with a line.
    manager->transitWithSourceType(0, RemoteTransitionTypeShowMotion);
    EXPECT_FALSE(manager->isTransiting());
    EXPECT_EQ(manager->currentMotionType(), RemoteTransitionTypeShowMotion);
    EXPECT_TRUE(testing::CapturedLog::shared().contains("No mirrored page to show."));
    manager->transitWithSourceType(0, RemoteTransitionTypeHideMotion);
    EXPECT_TRUE(manager->idle());

    Pages pages;
    controllerMode = 1;
    manager->transitWithSourceType(0, RemoteTransitionTypeShowMotion);
    manager->transitWithSourceType(1, RemoteTransitionTypeShowInput);
    EXPECT_EQ(manager->destinationInputType(), RemoteTransitionTypeNone);
    EXPECT_EQ(pages.made, 0);
    controllerMode = 0;

    current->setType(3);  // odd: several players
    control->pushMotion(1);
    auto screen = openEntry(description({{"inputType", int64_t{1}}}));
    EXPECT_TRUE(screen);  // text entry works
    EXPECT_EQ(pages.made, 0);
    EXPECT_EQ(manager->destinationMotionType(), RemoteTransitionTypeHideMotion);
}

}  // namespace
}  // namespace quendle
