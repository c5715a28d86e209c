// The box network screen: the live-screen count that guards the home Wi-Fi
// window, its two ways in.
#include <gtest/gtest.h>

#include "app/Controllers/More/InternetConnectionViewController.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

class InternetConnectionTest : public platform::ui::testing::UITestFixture {};

TEST_F(InternetConnectionTest, OnlyAScreenThatCountedItselfCountsDown) {
    const auto before = InternetConnectionViewController::instanceCount();
    {
        auto neverShown = InternetConnectionViewController::getInstance();
        ASSERT_NE(neverShown, nullptr);
        EXPECT_EQ(InternetConnectionViewController::instanceCount(), before);
    }
    EXPECT_EQ(InternetConnectionViewController::instanceCount(), before);
    {
        auto shown = InternetConnectionViewController::getInstance();
        shown->view();
        shown->view();
        EXPECT_EQ(InternetConnectionViewController::instanceCount(), before + 1);
    }
    EXPECT_EQ(InternetConnectionViewController::instanceCount(), before);
}

TEST_F(InternetConnectionTest, HomeWindowScreenKeepsOrientationAndItsBackButtonPosts) {
    auto screen = InternetConnectionViewController::getInstance();
    screen->setSourceType(1);
    screen->setSavedInterfaceOrientation(InterfaceOrientationMaskLandscape);
    EXPECT_EQ(screen->supportedInterfaceOrientations(), unsigned(InterfaceOrientationMaskLandscape));

    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        LeftBarButtonItemOfInternetViewControllerPressedNotification, nullptr, nullptr,
        [&](const platform::Notification&) { ++posted; });
    auto window = makeWindow();
    auto nav = NavigationController::make(screen);
    window->setRootViewController(nav);
    user.step(0.5);
    auto left = screen->navigationItem()->leftBarButtonItem();
    ASSERT_NE(left, nullptr);
    ASSERT_NE(left->customView(), nullptr);
    EXPECT_EQ(left->customView()->frame().size.width, kNavigationBarHeight);
    std::static_pointer_cast<Control>(left->customView())
        ->sendActionsForControlEvents(ControlEvents::TouchUpInside);
    EXPECT_EQ(posted, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    auto pushed = InternetConnectionViewController::getInstance();
    EXPECT_EQ(pushed->supportedInterfaceOrientations(), unsigned(InterfaceOrientationMaskPortrait));
}

}  // namespace
}  // namespace quendle
