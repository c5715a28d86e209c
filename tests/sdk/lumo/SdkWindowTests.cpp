// The window shifts the SDK makes around a window of its own: windows already off the screen and
// alert windows stay, the others step one width aside and back.
#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumotest {
namespace {

using lumo::VqApiTool;
using platform::graphics::Rect;

class SdkWindowTest : public platform::ui::testing::UITestFixture {};

TEST_F(SdkWindowTest, OnlyWindowsOnTheScreenStepAsideAndBack) {
    const Rect screen = platform::ui::Screen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto app = platform::ui::Window::make(Rect(0, 0, w, h));
    app->makeKeyAndVisible();
    auto parked = platform::ui::Window::make(Rect(w, 0, w, h));  // its corner on the right edge: off
    parked->setHidden(false);
    auto alert = platform::ui::AlertView::make("t", "m", {}, std::string("ok"));
    alert->show();
    const Rect alertFrame = alert->window()->frame();

    auto off = VqApiTool::windowsOffScreen();
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0], parked);

    VqApiTool::MoveAllWindowOutOfScreen(off, false);
    EXPECT_EQ(app->frame(), Rect(w, 0, w, h));
    EXPECT_EQ(parked->frame(), Rect(w, 0, w, h));
    EXPECT_EQ(alert->window()->frame(), alertFrame);
    VqApiTool::MoveAllWindowIntoScreen(off, false);
    EXPECT_EQ(app->frame(), Rect(0, 0, w, h));
    EXPECT_EQ(parked->frame(), Rect(w, 0, w, h));

    EXPECT_EQ(VqApiTool::calcFrameByOrientation(7, *app), Rect(w, 0, w, h));
    EXPECT_EQ(VqApiTool::calcFrameByOrientation(0, *app), Rect(-w, 0, w, h));
    platform::ui::AlertView::resetRecords();
}

}  // namespace
}  // namespace lumotest
