// The connecting screen's guards: box replies that come in the wrong state, and a second time-out
// while the first time-out's alert is still up.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertController.h"
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "platform/runtime/NotificationCenter.h"
#include "tests/app/Connection/ConnectionTestSupport.h"

namespace quendle {
namespace {

using namespace quendle::testing;

struct FlowGap : ConnectionFixture {
    // What the box's reply handlers post: its home network's state, then its Wi-Fi list.
    static void postHomeNetworkState(int64_t value) {
        platform::NotificationCenter::defaultCenter().post(QuendleHomeNetworkStateDidUpdateNotification, nullptr,
                                                           {{HomeNetworkStateUpdateKey, platform::Value(value)}});
    }
    static void postWiFiList() {
        platform::NotificationCenter::defaultCenter().post(QuendleWiFiListNotification, nullptr, {});
    }
};

TEST_F(FlowGap, NetworkRepliesWhileSearchingChangeNothing) {
    startBox();
    showConnect();
    ASSERT_TRUE(screen());
    ASSERT_EQ(screen()->state(), ConnectingState_Searching);
    for (int64_t value : {0, 1}) {
        postHomeNetworkState(value);
        postWiFiList();
        user.step(0.3);
        EXPECT_EQ(screen()->state(), ConnectingState_Searching) << value;
        EXPECT_FALSE(std::dynamic_pointer_cast<RouterListViewController>(screen()->currentSubViewController()));
        EXPECT_FALSE(screen()->alertController());
    }
    EXPECT_TRUE(control->received(sim::kWifiModule).empty());  // no network step was started
}

TEST_F(FlowGap, ASecondTimeOutUnderTheFirstAlertPostsButShowsNoSecondAlert) {
    wifi->setSSID("quendle_0001");
    control->setModuleSilent(sim::kWifiModule, true);
    control->updateState([](sim::BoxState& s) { s.currentSsid.clear(); });
    size_t timeouts = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ConnectionTimeoutNotification, nullptr, nullptr, [&](const platform::Notification&) { ++timeouts; });
    startBox();
    showConnect();
    ASSERT_TRUE(advanceUntil([&] { return screen() && screen()->state() == ConnectingState_GettingNetworkState; }));
    stepLinked(9.5);
    ASSERT_EQ(timeouts, 1u);
    auto first = screen()->alertController();
    ASSERT_TRUE(first);
    ASSERT_EQ(platform::ui::testing::byText("重试").findAll().size(), 1u);

    // A late network-state reply (no network) moves on to the Wi-Fi list, which the box leaves
    // unanswered too: its time-out comes while the first alert is still up.
    postHomeNetworkState(0);
    user.step(0.1);
    ASSERT_EQ(screen()->state(), ConnectingState_GettingWiFiList);
    stepLinked(9.5);
    EXPECT_EQ(timeouts, 2u);
    EXPECT_EQ(screen()->alertController(), first);
    // One retry button on screen: the first alert's, nothing stacked on it.
    EXPECT_EQ(platform::ui::testing::byText("重试").findAll().size(), 1u);
    EXPECT_EQ(screen()->state(), ConnectingState_GettingWiFiList);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace quendle
