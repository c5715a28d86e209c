// The Bluetooth screens' questions about a pad named as long as a Wi-Fi network may be (32 bytes),
// on the smallest phone and the largest: the rename prompt, the unpair question and the pairing
// failure each draw their whole title, the question's words and both ends of the name.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertController.h"
#include "app/Controllers/More/BluetoothDeviceViewController.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "tests/app/More/ShownAlerts.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using testing::shownAlerts;

// GoogleTest takes ownership of the environment. Registering it from a static initializer puts it
// in place before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

// Both names are exactly 32 bytes and differ only in the last character, so a title that loses its
// end or names the other pad fails the search.
const std::string kPaired = "TP-LINK_Extender_5G_LivingRoom01", kFound = "TP-LINK_Extender_5G_LivingRoom02";

class BluetoothNameDialogs : public testing::LinkedBoxTest {
protected:
    // The base fixture goes first, since the box state is changed through its control. The box
    // then has one paired pad and one merely found, the counts showList waits for.
    void SetUp() override {
        LinkedBoxTest::SetUp();
        registerMoreScenes();
        control->updateState([](sim::BoxState& s) {
            s.bluetoothDevices = {{"00:1A:7D:DA:71:01", kPaired, 6, true, false, true},
                                  {"00:1A:7D:DA:71:02", kFound, 6, false, false, true}};
        });
    }
    // The screen is shared by the whole process, so its size is put back for later tests, after
    // the controllers laid out for the other size are gone.
    void TearDown() override {
        closeAll();
        Screen::mainScreen()->configure({375, 667}, 2);
        LinkedBoxTest::TearDown();
    }
    // Also runs at the top of each pass, when the first has no window yet, hence the check. Alerts
    // go before the controllers that present them, and the time step lets the removal finish
    // before the progress display is reset.
    void closeAll() {
        for (const auto& a : shownAlerts()) a->dismissFromPresentingViewControllerAnimated(false);
        if (window) window->setRootViewController(nullptr);
        nav.reset();
        list.reset();
        user.step(0.5);
        settle();
        ProgressHUD::reset();
    }
    // Flushes the interface before each look at the condition, so work queued by a reply from the
    // box is seen. A timeout ends pump alone; the calling function carries on.
    void pump(const std::function<bool()>& condition) {
        ASSERT_TRUE(advanceUntil([&] {
            user.flush();
            return condition();
        }));
    }
    // Needs the scenes registered and `window` already made for the current screen size. It
    // returns once both pads have arrived from the box, so rows can be tapped straight away.
    void showList() {
        list = std::dynamic_pointer_cast<BluetoothDeviceViewController>(
            moreStoryboard()->instantiateViewControllerWithIdentifier(
                BluetoothDeviceViewController::kSceneIdentifier));
        nav = NavigationController::make(list);
        window->setRootViewController(nav);
        user.step(0.5);
        pump([&] { return list->pairedDevices().size() == 1 && list->searchedDevices().size() == 1; });
        user.flush();
    }
    // The one alert showing: its title drawn whole, holding every piece in `pieces`.
    void expectWholeTitle(const std::vector<std::string>& pieces) {
        user.step(0.5);
        // Stops here unless exactly one alert is up, which also guards the [0] below.
        ASSERT_EQ(shownAlerts().size(), 1u);
        auto alert = shownAlerts()[0];
        // The label needs its final bounds before measuring; without a layout pass the truncation
        // result would describe an older size.
        Application::shared()->layoutWindows();
        auto title = alert->titleLabel();
        for (const auto& piece : pieces) EXPECT_NE(title->text().find(piece), std::string::npos) << piece;
        const auto drawn = title->layoutInBounds();
        EXPECT_FALSE(drawn.truncated) << title->text() << ": " << drawn.lineCount << " lines in "
                                      << title->bounds().height() << " points";
        // Dismissed without choosing a button: nothing is renamed or unpaired, so the next
        // question starts with no alert and the second phone size finds the same two pads.
        alert->dismissFromPresentingViewControllerAnimated(false);
        user.step(0.5);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<BluetoothDeviceViewController> list;
};

TEST_F(BluetoothNameDialogs, EachQuestionShowsWholeOnTheSmallestAndLargestPhone) {
    for (Size size : {Size{320, 480}, Size{414, 736}}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
        closeAll();
        ASSERT_TRUE(Screen::mainScreen()->configure(size, 2));
        // Made after the screen is configured, so that it takes the new size.
        window = makeWindow();
        showList();

        // Scripted before the tap, so that pairing with the found pad fails and raises the alert.
        control->setSettingReply(43, sim::ScriptedReply::error(1, "no"));
        list->tableView()->userSelectRow({2, 0});
        // The failure depends on the box's reply, so it is waited for; the two questions below
        // need just the step inside expectWholeTitle.
        pump([&] { return !shownAlerts().empty(); });
        expectWholeTitle({"与蓝牙设备\"", kFound, "\"配对失败"});

        list->tableView()->userSelectRow({1, 0});
        // Lets the push finish; the details screen must be on top before it is fetched.
        user.step(0.5);
        auto details = std::dynamic_pointer_cast<BluetoothDeviceDetailsViewController>(nav->topViewController());
        ASSERT_NE(details, nullptr);
        settle();
        details->tableView()->userSelectRow({0, 2});
        expectWholeTitle({"输入蓝牙设备\"", kPaired, "\"要修改的名称"});
        details->tableView()->userSelectRow({0, 0});
        expectWholeTitle({"确定要取消与\"", kPaired, "\"的蓝牙配对吗？"});
    }
}

}  // namespace
}  // namespace quendle
