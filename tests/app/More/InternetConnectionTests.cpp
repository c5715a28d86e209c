// The box network screen: the live-screen count that guards the home Wi-Fi
// window, its two ways in.
#include <gtest/gtest.h>

#include "app/Controllers/More/InternetConnectionViewController.h"
#include "app/Controllers/More/NetworkRules.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

class InternetConnectionTest : public platform::ui::testing::UITestFixture {};

// The count is shared by every instance in the process, so the test compares with the value it
// found and does not assume zero. Creating a screen leaves the count alone; loading its view
// raises it.
TEST_F(InternetConnectionTest, OnlyAScreenThatCountedItselfCountsDown) {
    const auto before = InternetConnectionViewController::instanceCount();
    {
        // Destroyed without its view ever being loaded. A destructor that always counted down
        // would leave the count one too low after this block.
        auto neverShown = InternetConnectionViewController::getInstance();
        ASSERT_NE(neverShown, nullptr);
        EXPECT_EQ(InternetConnectionViewController::instanceCount(), before);
    }
    EXPECT_EQ(InternetConnectionViewController::instanceCount(), before);
    {
        auto shown = InternetConnectionViewController::getInstance();
        // The second call finds the view already loaded, so the count rises by one and not two.
        // Leaving the block drops the last reference and takes that one back.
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
    // The observer holds a reference to the local counter, so it must be removed before the test
    // returns.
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
    // Sends the button's action directly, without a touch, so only the link from button to
    // notification is tested.
    std::static_pointer_cast<Control>(left->customView())
        ->sendActionsForControlEvents(ControlEvents::TouchUpInside);
    EXPECT_EQ(posted, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    // With no source type or saved orientation set, a screen supports portrait only.
    auto pushed = InternetConnectionViewController::getInstance();
    EXPECT_EQ(pushed->supportedInterfaceOrientations(), unsigned(InterfaceOrientationMaskPortrait));
}

}  // namespace
}  // namespace quendle

namespace quendle {
namespace {

using platform::Value;

// Builds one scan entry as the box would list it; position is the same in all of them, so no
// result here can depend on it.
Value router(std::string ssid, int64_t security, int64_t connectState, int64_t isConfig = 0) {
    return Value(Value::Dictionary{{"ssid", ssid},
                                   {"security", security},
                                   {"connectState", connectState},
                                   {"IsConfig", isConfig},
                                   {"position", 4}});
}

TEST(NetworkRules, FilterLeavesOutBoxAccessPointsAndKeepsTheBoxsOrder) {
    // "quendle_0002" goes because of its name, "junk" because it is no dictionary, and "BoxOwnAP"
    // because it equals the name passed in. "Quendle-Lab" stays: a similar name is not enough.
    const Value list(Value::Array{router("quendle_0002", 2, 0), router("HomeNet", 2, 1), Value("junk"),
                                  router("Quendle-Lab", 0, 0), router("BoxOwnAP", 2, 0),
                                  router("Cafe", 0, 0)});
    std::vector<std::string> shown;
    for (const auto& r : filterRouters(list, std::string("BoxOwnAP")))
        shown.push_back(r["ssid"].stringOr(""));
    EXPECT_EQ(shown, (std::vector<std::string>{"HomeNet", "Quendle-Lab", "Cafe"}));
    EXPECT_TRUE(filterRouters(Value(Value::Array{router("quendle_1", 0, 0)}), std::nullopt).empty());
    EXPECT_TRUE(filterRouters(Value("not a list"), std::nullopt).empty());
}

TEST(NetworkRules, ConnectChoiceAndTheRejectedEntry) {
    // Being connected (state 1) outweighs the security value. Otherwise a configured or open
    // network, security 0, connects at once, and the rest ask for a password.
    EXPECT_EQ(connectChoice(router("a", 2, 1)), ConnectChoice::Nothing);
    EXPECT_EQ(connectChoice(router("a", 2, 0, 1)), ConnectChoice::ConnectAtOnce);
    EXPECT_EQ(connectChoice(router("a", 0, 0)), ConnectChoice::ConnectAtOnce);
    EXPECT_EQ(connectChoice(router("a", 1, 3)), ConnectChoice::AskForPassword);
    // Security given as text and the other keys absent still lead to the password question.
    EXPECT_EQ(connectChoice(Value(Value::Dictionary{{"security", "2"}})), ConnectChoice::AskForPassword);

    // An entry counts as rejected when the network being joined turns up in the new scan with
    // state 3. So "b", joining with state 2, is found despite its duplicate, while "a" at state 0
    // is not.
    const Value::Array scan = {router("a", 2, 0), router("b", 2, 3), router("b", 2, 3)};
    EXPECT_FALSE(rejectedRouter(scan, Value()).has_value());
    EXPECT_FALSE(rejectedRouter(scan, router("a", 2, 0)).has_value());
    EXPECT_TRUE(rejectedRouter(scan, router("b", 2, 2)).has_value());
    for (int64_t state : {2, 7, 8}) EXPECT_TRUE(isJoining(router("x", 0, state)));
    for (int64_t state : {0, 1, 3, 9}) EXPECT_FALSE(isJoining(router("x", 0, state)));
}

}  // namespace
}  // namespace quendle
