// The volume keys as reports: the reference clamp, the reset and its echo, activity, the first
// second before the reference exists, and changes from another thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Models/Remote/VolumeObserver.h"
#include "platform/media/AudioSession.h"
#include "platform/media/VolumeView.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using platform::media::AudioSession;
using platform::media::VolumeKey;

// Writes each callback down as one word in call order, so a test can compare the whole log and
// catch an extra report as well as a missing one.
struct Reports : VolumeObserverDelegate {
    std::vector<std::string> log;
    bool offMain = false;
    void volumeObserverDidTurnUp(VolumeObserver&) override { note("up"); }
    void volumeObserverDidTurnDown(VolumeObserver&) override { note("down"); }
    void note(const char* what) {
        // Sticky: a single callback off the main thread leaves offMain true, however many correct
        // ones follow.
        offMain = offMain || !platform::DispatchQueue::isMainThread();
        log.push_back(what);
    }
};

// The session is one shared instance, so it is reset before and after each test; otherwise the
// volume or activation one test leaves behind would reach the next. TearDown lets go of the
// observer before that reset.
class VolumeKeys : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        session->resetForTesting();
        window = makeWindow();
    }
    void TearDown() override {
        observer.reset();
        session->resetForTesting();
        UITestFixture::TearDown();
    }
    // Makes the observer at `volume` and waits for both set-up hops; `reference` also lets the
    // first second pass.
    void start(float volume, bool reference = true) {
        // The volume is set before the observer is created, so this change is the starting point
        // and not a key press in the log.
        session->setSystemOutputVolume(volume);
        observer = VolumeObserver::create(reports);
        // A failed ASSERT here returns from start() only; the calling test carries on.
        ASSERT_TRUE(env.runUntil([&] { return observer->isSetUp(); }));
        if (reference) env.advance(1.0);
    }
    float volume() const { return session->outputVolume(); }

    std::shared_ptr<AudioSession> session = AudioSession::sharedInstance();
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::shared_ptr<VolumeObserver> observer;
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(VolumeKeys, SetUpPreparesTheSessionAndHidesAZeroSizedVolumeViewBelowTheWindow) {
    start(0.5f, false);
    EXPECT_EQ(session->category(), platform::media::kAudioSessionCategoryAmbient);
    EXPECT_TRUE(session->isActive());
    ASSERT_TRUE(observer->volumeView());
    EXPECT_EQ(observer->volumeView()->superview(), window);
    EXPECT_EQ(observer->volumeView()->frame(), (platform::ui::Rect{{187.5, 1334}, {0, 0}}));
    EXPECT_FALSE(observer->hasReference());
    env.advance(1.0);
    EXPECT_TRUE(observer->hasReference());
    EXPECT_DOUBLE_EQ(observer->initialVolume(), 0.5);
}

// At full volume an Up key has no room to change anything, so the reference is held a little
// inside each end. For the first row: start at 1.0, the volume is pulled to kHighestReference, Up
// raises it, "up" is logged, and the volume goes back to kHighestReference.
TEST_F(VolumeKeys, AtEitherEndTheReferenceIsPulledInSoAKeyStillReports) {
    struct Case {
        float start;
        VolumeKey key;
        double reference;
        const char* report;
    } cases[] = {
        {1.0f, VolumeKey::Up, VolumeObserver::kHighestReference, "up"},
        {0.0f, VolumeKey::Down, VolumeObserver::kLowestReference, "down"},
        {0.5f, VolumeKey::Up, 0.5, "up"},
        {0.5f, VolumeKey::Down, 0.5, "down"},
    };
    for (const auto& c : cases) {
        reports->log.clear();
        start(c.start);
        EXPECT_DOUBLE_EQ(observer->initialVolume(), c.reference);
        // The session keeps a float and the reference is a double, so the expected value goes
        // through the same rounding before the exact comparison.
        EXPECT_DOUBLE_EQ(volume(), static_cast<float>(c.reference));
        session->pressVolumeKey(c.key);
        // One report: our own reset back to the reference is not one.
        EXPECT_EQ(reports->log, (std::vector<std::string>{c.report})) << c.start;
        EXPECT_DOUBLE_EQ(volume(), static_cast<float>(c.reference));
        // The old observer goes before the next row sets its start volume; it shares the same log
        // and could report that change as a press.
        observer.reset();
    }
}

TEST_F(VolumeKeys, InactivityNeitherReportsNorResetsAndAChangeWithoutRiseIsDown) {
    start(0.5f);
    platform::NotificationCenter::defaultCenter().post(
        platform::ui::kApplicationWillResignActiveNotification);
    EXPECT_FALSE(observer->appIsActive());
    session->pressVolumeKey(VolumeKey::Up);
    EXPECT_TRUE(reports->log.empty());
    EXPECT_FLOAT_EQ(volume(), 0.5f + platform::media::kVolumeKeyStep) << "not undone";
    platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationDidBecomeActiveNotification);
    // New equal to old (not the reference): a down press, and back to the reference of the start.
    session->announceOutputVolume();
    // A single "down" also shows that the Up pressed while inactive is not reported late, and that
    // the return from the raised volume to 0.5 is not taken for another press.
    EXPECT_EQ(reports->log, (std::vector<std::string>{"down"}));
    EXPECT_FLOAT_EQ(volume(), 0.5f);
    session->pressVolumeKey(VolumeKey::Up);
    EXPECT_EQ(reports->log, (std::vector<std::string>{"down", "up"}));
}

// Before the reference exists a press is reported and the volume stays where the key put it (not
// reset to zero).
TEST_F(VolumeKeys, APressInTheFirstSecondIsReportedAndKeepsTheVolume) {
    start(0.5f, false);
    session->pressVolumeKey(VolumeKey::Up);
    EXPECT_EQ(reports->log, (std::vector<std::string>{"up"}));
    EXPECT_FLOAT_EQ(volume(), 0.5f + platform::media::kVolumeKeyStep);
    env.advance(1.0);
    // The reference is the volume found when the first second ends, not the one at creation, so it
    // includes the early press: 0.5 plus one step.
    EXPECT_DOUBLE_EQ(observer->initialVolume(), 0.5 + platform::media::kVolumeKeyStep);
}

TEST_F(VolumeKeys, ChangesFromAnotherThreadAreHandledOnTheMainThread) {
    start(0.5f);
    std::thread presser([&] { session->pressVolumeKey(VolumeKey::Down); });
    // Joining first means the press is complete when the log is checked; what remains is the hop
    // to the main thread, which runs only once runUntil turns the loop.
    presser.join();
    EXPECT_TRUE(reports->log.empty()) << "not before the main thread runs";
    ASSERT_TRUE(env.runUntil([&] { return !reports->log.empty(); }));
    EXPECT_EQ(reports->log, (std::vector<std::string>{"down"}));
    EXPECT_FALSE(reports->offMain);
    EXPECT_FLOAT_EQ(volume(), 0.5f);
}

TEST_F(VolumeKeys, AnEndedInterruptionActivatesTheSessionAgain) {
    start(0.5f, false);
    // Counted after start(), because set-up has already activated the session. Only the end of the
    // interruption may add one.
    const size_t before = session->activationCount();
    session->postInterruption(platform::media::AudioSessionInterruptionType::Began);
    EXPECT_EQ(session->activationCount(), before);
    session->postInterruption(platform::media::AudioSessionInterruptionType::Ended);
    EXPECT_EQ(session->activationCount(), before + 1);
    // Lets the observer's first second run out before TearDown.
    env.advance(1.0);
}

}  // namespace
}  // namespace quendle
