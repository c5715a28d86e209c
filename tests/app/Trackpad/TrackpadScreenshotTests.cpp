// The trackpad as a user sees it: the menu open and two fingers down with their marks, written to
// trackpad_menu_marks.png in the test's working folder for a person to look at.
#include <gtest/gtest.h>

#include <set>

#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "platform/media/AudioSession.h"
#include "platform/motion/MotionManager.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TouchDriver.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

class TrackpadScreenshot : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        GestureArena::resetForTesting();
        platform::MotionSensors::setSource(
            std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0}));
        RemoteChannels::setRemoteControlProvider([] { return nullptr; });
        RemoteChannels::setControllerModeProvider([] { return int64_t{1}; });
        window = makeWindow();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        user.step(1.5);
        RemoteChannels::reset();
        platform::MotionSensors::setSource(nullptr);
        GestureArena::resetForTesting();
        allowLeftovers();  // the shake detector samples on
        UITestFixture::TearDown();
    }
    std::shared_ptr<Window> window;
    platform::ui::testing::TouchDriver driver{env};
};

TEST_F(TrackpadScreenshot, MenuOpenAndMarksUnderTwoFingers) {
    auto screen = TrackpadViewController::newInstance();
    window->setRootViewController(screen);
    user.step(0.2);
    // Two fingers rest on the pad (with the menu open the pad would not get them: the bar's catcher
    // takes every touch outside the menu), then a third opens the menu.
    driver.frame({{1, TouchPhase::Began, {90, 260}}, {2, TouchPhase::Began, {150, 330}}});
    user.step(0.1);
    EXPECT_EQ(screen->interactionView()->annotationViews().size(), 2u);
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("TrackpadMenu")));
    user.step(0.5);
    ASSERT_EQ(screen->controlsView()->currentState(), 1u);

    const auto image = renderScreen();
    std::string error;
    EXPECT_TRUE(Screenshot::write("trackpad_menu_marks.png", image, &error)) << error;
    std::set<uint32_t> colours;
    const auto& bitmap = *image.bitmap();
    for (int y = 0; y < bitmap.height(); y += 7)
        for (int x = 0; x < bitmap.width(); x += 7) colours.insert(bitmap.pixel(x, y));
    EXPECT_GT(colours.size(), 4u);
    driver.frame({{1, TouchPhase::Ended, {90, 260}}, {2, TouchPhase::Ended, {150, 330}}});
    screen->controlsView()->close();
}

}  // namespace
}  // namespace quendle
