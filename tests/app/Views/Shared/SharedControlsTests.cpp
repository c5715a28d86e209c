// The shared small controls, the screens' progress indicator and the application's progress display.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/Views/Shared/CommonButton.h"
#include "app/Views/Shared/OrientationManager.h"
#include "app/Views/Shared/PasswordTextField.h"
#include "app/Views/Shared/ProgressHUDViewController.h"
#include "app/Views/Shared/TitleSubtitleTableViewCell.h"
#include "app/Views/Shared/UIViewController+EasyHUD.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/testing/TreeDump.h"
#include "tests/app/AlertKit/AlertKitTestSupport.h"

namespace quendle::testing {
namespace {

using platform::graphics::AffineTransform;
using platform::ui::DeviceOrientationSensor;
using platform::ui::EditAction;
using platform::ui::ProgressHUD;
using platform::ui::ProgressHUDKind;
using platform::ui::ViewController;

constexpr double kPi = 3.14159265358979323846;

// Adds nothing of its own; root_, delegate_, lines_ and user come from the AlertKit fixture.
class SharedControlsTest : public AlertKitTest {};

TEST_F(SharedControlsTest, PasswordFieldNeverCopiesCutsOrPastesAndShowsOnlyBullets) {
    platform::TemporaryAppContainer container;
    // The pasteboard is filled beforehand so that a refused paste cannot be put down to having
    // nothing to paste, and so that a copy or cut that slipped through would show as a changed
    // string.
    platform::Pasteboard::generalPasteboard()->setString("pasted");
    auto field = PasswordTextField::make({20, 100, 200, 30});
    root_->view()->addSubview(field);
    EXPECT_TRUE(field->isSecureTextEntry());
    ASSERT_TRUE(field->becomeFirstResponder());
    field->insertText("hunter2");
    // Selects all seven characters of "hunter2", which gives Copy and Cut something to take; with
    // an empty selection their refusal would prove nothing.
    field->setSelectedRange({0, 7});
    EXPECT_FALSE(field->canPerformAction(EditAction::Copy));
    EXPECT_FALSE(field->canPerformAction(EditAction::Cut));
    EXPECT_FALSE(field->canPerformAction(EditAction::Paste));
    EXPECT_TRUE(field->canPerformAction(EditAction::Select) || field->canPerformAction(EditAction::SelectAll));
    EXPECT_TRUE(field->canPerformAction(EditAction::SelectAll));
    // Beyond the answers of canPerformAction, the actions themselves must refuse when called
    // directly, and leave both the text and the pasteboard as they were.
    EXPECT_FALSE(user.paste());
    EXPECT_FALSE(field->copy());
    EXPECT_FALSE(field->cut());
    EXPECT_EQ(field->text(), "hunter2");
    EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), std::optional<std::string>("pasted"));
    // The typed text must not come out by side ways either: the view tree dump, the field's
    // description and the lines collected by the fixture are all searched for it.
    auto dump = platform::ui::testing::dumpTree(*root_->view());
    EXPECT_EQ(dump.find("hunter2"), std::string::npos) << dump;
    EXPECT_EQ(field->description().find("hunter2"), std::string::npos);
    for (auto& line : lines_) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    field->resignFirstResponder();
    user.step(0.3);  // the keyboard goes
}

TEST_F(SharedControlsTest, CommonButtonAndCellBaseSetThemselvesUpWhenLoaded) {
    auto button = CommonButton::make({0, 0, 100, 44});
    // The button is built in code, not loaded from a nib, so the set-up hook is called by hand.
    button->awakeFromNib();
    EXPECT_EQ(button->currentTitleColor(), platform::graphics::Color::whiteColor());
    auto bg = button->currentBackgroundImage();
    ASSERT_FALSE(bg.isNull());
    // Alpha is 0.8 * 255 = 204. Premultiplying scales the colours too: green 216 becomes 172.8 and
    // blue 255 becomes 204, hence the tolerance of 1 for rounding.
    uint32_t pixel = bg.bitmap()->pixel(0, 0);  // premultiplied 0xAARRGGBB at alpha 0.8
    EXPECT_EQ(pixel >> 24, 204u);
    EXPECT_EQ((pixel >> 16) & 0xFF, 0u);
    EXPECT_NEAR((pixel >> 8) & 0xFF, 216 * 0.8, 1);
    EXPECT_NEAR(pixel & 0xFF, 255 * 0.8, 1);

    auto cell = TitleSubtitleTableViewCell::make("Cell");
    auto title = platform::ui::Label::make();
    cell->contentView()->addSubview(title);
    cell->setTitleLabel(title);
    cell->awakeFromNib();
    cell->setSelected(true, false);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_EQ(cell->titleLabel(), title);
    // The content view owns the label as well as the local pointer, so both have to let go before
    // the cell's weak outlet can read null.
    title->removeFromSuperview();
    title.reset();
    EXPECT_EQ(cell->titleLabel(), nullptr) << "outlets are weak";
}

TEST_F(SharedControlsTest, PresentHUDTwiceMakesOneIndicatorStartedTwiceAndDismissStopsIt) {
    presentHUD(*root_);
    presentHUD(*root_);
    auto hud = progressHUDViewController(*root_);
    ASSERT_TRUE(hud);
    EXPECT_EQ(root_->childViewControllers().size(), 1u);
    EXPECT_EQ(hud->startCount(), 3u) << "once as it loads, then once per presentHUD";
    user.flush();
    auto spinner = hud->progressContainerView();
    // A turn to 2 pi about z in one second, repeated without end, keeps the spinner going until
    // dismissHUD removes the animation.
    auto rotation = std::dynamic_pointer_cast<platform::ui::BasicAnimation>(
        spinner->layer()->animationForKey(ProgressHUDViewController::kRotationAnimationKey));
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->keyPath(), "transform.rotation.z");
    EXPECT_TRUE(std::isinf(rotation->repeatCount()));
    EXPECT_EQ(rotation->duration(), 1);
    EXPECT_EQ(std::get<double>(*rotation->toValue), 2 * kPi);
    EXPECT_EQ(hud->contentView()->effect()->style, platform::ui::BlurEffectStyle::ExtraLight);
    EXPECT_EQ(hud->contentView()->frame().size, (platform::graphics::Size{80, 80}));
    EXPECT_EQ(spinner->frame().size, (platform::graphics::Size{40, 40}));
    auto& arc = hud->circleProgressLineLayer()->path().segments();
    // Points on a circle of radius 19 around (20, 20), the middle of the 40 by 40 spinner. As y
    // grows downwards, growing angles run clockwise: 90 degrees gives (20, 39), the bottom.
    auto onCircle = [](double degrees) {
        return platform::graphics::Point{20 + 19 * std::cos(degrees * kPi / 180), 20 + 19 * std::sin(degrees * kPi / 180)};
    };
    // From -45 to 275 degrees is 320, or four curves of 80, leaving a gap of 40. points[0] of a
    // curve is its end point, so arc[2], the second curve, ends at -45 + 160 = 115 degrees.
    ASSERT_EQ(arc.size(), 5u) << "a move and four curves of 80 degrees";
    EXPECT_NEAR(arc.front().points[0].x, onCircle(-45).x, 1e-9);
    EXPECT_NEAR(arc.front().points[0].y, onCircle(-45).y, 1e-9);
    EXPECT_NEAR(arc.back().points[0].x, onCircle(275).x, 1e-9);
    EXPECT_NEAR(arc.back().points[0].y, onCircle(275).y, 1e-9);
    EXPECT_NEAR(arc[2].points[0].x, onCircle(115).x, 1e-9) << "clockwise on the screen: through the bottom";

    dismissHUD(*root_);
    // Dismissing stops the rotation and hides the view but keeps the child controller, so a later
    // presentHUD finds it again instead of adding another.
    EXPECT_TRUE(spinner->layer()->animationKeys().empty());
    EXPECT_TRUE(hud->view()->isHidden());
    EXPECT_EQ(hud->parentViewController(), root_) << "stays attached for the next use";
}

TEST_F(SharedControlsTest, ListScreensHandTheIndicatorToTheWindowsRootWithoutCallingBack) {
    auto list = ViewController::make();
    list->setView(platform::ui::ScrollView::make(platform::ui::Screen::mainScreen()->bounds()));
    // The list's own view is a scroll view, so the indicator goes to root_, the window's root, and
    // dismissHUD on the list has to follow the same route to hide it.
    presentHUD(*list);
    EXPECT_EQ(progressHUDViewController(*list), nullptr);
    ASSERT_TRUE(progressHUDViewController(*root_));
    dismissHUD(*list);
    EXPECT_TRUE(progressHUDViewController(*root_)->view()->isHidden());

    // A root whose own view is a scroll view still takes the indicator itself.
    delegate_->window_->setRootViewController(list);
    // Here the list is itself the window's root. Handing the indicator to the root would lead
    // straight back to the same controller, so the application's call must attach it directly.
    applicationPresentHUD();
    EXPECT_TRUE(progressHUDViewController(*list));
    applicationDismissHUD();
}

TEST_F(SharedControlsTest, OrientationTables) {
    // 2 is a half turn, 3 and 4 are quarter turns in opposite directions, and the other values
    // leave the content unturned.
    const std::vector<std::pair<int64_t, double>> rotations = {{0, 0},         {1, 0},          {2, kPi},
                                                               {3, kPi / 2}, {4, -kPi / 2}, {5, 0},
                                                               {6, 0}};
    for (auto [orientation, angle] : rotations) {
        EXPECT_EQ(OrientationManager::affineTransformFromDeviceOrientation(orientation),
                  angle == 0 ? AffineTransform::identity() : AffineTransform::rotation(angle))
            << orientation;
    }
    // Only 4 prefers 4; the rest give 3. The order matters: 5 comes right after 4 and still gives
    // 3, so the previous orientation is not remembered.
    const std::vector<std::pair<int64_t, int64_t>> preferred = {{1, 3}, {3, 3}, {4, 4}, {5, 3}, {6, 3}, {2, 3}};
    for (auto [device, expected] : preferred) {
        DeviceOrientationSensor::setOrientation(device);
        EXPECT_EQ(OrientationManager::preferredDeviceOrientation(), expected) << device;
    }

    auto manager = std::make_shared<OrientationManager>();
    std::vector<int64_t> seen;
    manager->startObserveDeviceOrientationUpdatesWithHandler([&](int64_t o, const AffineTransform& t) {
        seen.push_back(o);
        EXPECT_EQ(t, OrientationManager::affineTransformFromDeviceOrientation(o));
    });
    EXPECT_TRUE(DeviceOrientationSensor::isGeneratingNotifications());
    // The loop above left the sensor at 2, so the first 1 counts as a change. The second 3 repeats
    // the current value and is not reported, which makes four reports from five settings.
    for (int64_t o : {1, 3, 3, 5, 4}) DeviceOrientationSensor::setOrientation(o);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 3, 5, 4}));
    manager->stopObserveDeviceOrientationUpdates();
    EXPECT_FALSE(DeviceOrientationSensor::isGeneratingNotifications());
    // With observing stopped, a real change from 4 to 1 must not reach the handler, so the count
    // stays at four.
    DeviceOrientationSensor::setOrientation(1);
    EXPECT_EQ(seen.size(), 4u);
    user.step(1);  // the interface rotations the sensor started
}

// A panel taken down in the turn it was put up (a quick fetch) draws nothing; one taken down while
// it fades in fades out from where it stands; the spinner goes with the panel, never before it.
TEST_F(SharedControlsTest, ProgressDisplayTakenDownNeverShowsAnEmptyPanel) {
    // Searches the subviews depth first and returns the first activity indicator, or null if there
    // is none. The inner function is a std::function because it calls itself.
    auto spinnerOf = [](const platform::ui::View& window) {
        std::function<std::shared_ptr<platform::ui::ActivityIndicatorView>(const platform::ui::View&)> find =
            [&](const platform::ui::View& v) -> std::shared_ptr<platform::ui::ActivityIndicatorView> {
            for (const auto& sub : v.subviews()) {
                if (auto s = std::dynamic_pointer_cast<platform::ui::ActivityIndicatorView>(sub)) return s;
                if (auto s = find(*sub)) return s;
            }
            return nullptr;
        };
        return find(window);
    };
    // Reads the alpha as drawn at this moment of an animation, not the value the animation is
    // heading for.
    auto alpha = [] { return ProgressHUD::window()->presentationAlphaAt(platform::Clock::mediaTime()); };

    ProgressHUD::show();
    ProgressHUD::dismiss();
    auto window = ProgressHUD::window();
    // The step comes after the check, so frame 0 is looked at before any time has passed since the
    // dismissal.
    for (int frame = 0; frame < 20; ++frame, user.step())
        EXPECT_TRUE(window->isHidden() || alpha() < 0.01) << "frame " << frame;

    // Dismisses once soon after showing, at 0.05 seconds, and once well after, at 0.5. The alpha
    // just before is the ceiling for the frames that follow: a fade-out that first jumped to full
    // would exceed it.
    for (double shownFor : {0.05, 0.5}) {
        SCOPED_TRACE(shownFor);
        ProgressHUD::show();
        user.step(shownFor);
        const double before = alpha();
        ASSERT_GT(before, 0.01);
        ProgressHUD::dismiss();
        auto spinner = spinnerOf(*window);
        ASSERT_TRUE(spinner);
        int frames = 0;
        // The limit of 30 frames ends the loop if the panel never hides; the check after it then
        // fails instead of the test hanging.
        for (; !window->isHidden() && frames < 30; ++frames, user.step()) {
            EXPECT_LE(alpha(), before + 1e-9) << "frame " << frames;
            // Below 0.01 the panel counts as unseen, so the spinner may stop there. While anything
            // can be seen it must still be turning.
            if (alpha() >= 0.01) {
                EXPECT_TRUE(spinner->isAnimating() && !spinner->isHidden()) << "frame " << frames;
            }
        }
        EXPECT_TRUE(window->isHidden());
        EXPECT_FALSE(spinner->isAnimating());
    }
}

TEST_F(SharedControlsTest, ProgressDisplayMessagesStayForTheirTimeThenGo) {
    ProgressHUD::show();
    EXPECT_TRUE(ProgressHUD::isVisible());
    EXPECT_EQ(ProgressHUD::kind(), ProgressHUDKind::Progress);
    ProgressHUD::dismiss();
    user.step(0.2);
    EXPECT_TRUE(ProgressHUD::window()->isHidden());

    struct Row {
        bool success;
        std::string text;
        double shown;
    };
    // Longer texts stay longer: four characters get 1.5 seconds, 28 get 2.18 and a hundred get
    // 5.0.
    for (const auto& row : {Row{true, "清理成功", 1.5}, Row{false, "Could not forget the network", 2.18},
                            Row{false, std::string(100, 'x'), 5.0}}) {
        SCOPED_TRACE(row.text);
        EXPECT_DOUBLE_EQ(ProgressHUD::displayDuration(row.text), row.shown);
        double start = platform::Clock::uptime();
        if (row.success) ProgressHUD::showSuccessWithStatus(row.text);
        else ProgressHUD::showErrorWithStatus(row.text);
        EXPECT_EQ(ProgressHUD::status(), row.text);
        EXPECT_FALSE(ProgressHUD::window()->isHidden());
        // Stops one millisecond short, where the message must still be up; the last millisecond
        // then takes it down. This pins the duration from both sides.
        user.step(row.shown - 0.001);
        EXPECT_TRUE(ProgressHUD::isVisible());
        user.step(0.001);
        EXPECT_FALSE(ProgressHUD::isVisible());
        // Going away is recorded as an entry of kind None, whose time less the start gives the
        // exact time shown. isVisible turns false at that point, while the window is only required
        // to be hidden 0.2 seconds later, after the fade.
        auto& last = ProgressHUD::history().back();
        EXPECT_EQ(last.kind, ProgressHUDKind::None);
        EXPECT_NEAR(last.uptime - start, row.shown, 1e-9);
        user.step(0.2);
        EXPECT_TRUE(ProgressHUD::window()->isHidden());
    }
    // A newer message replaces the older one and its timing.
    ProgressHUD::showErrorWithStatus("first");
    // "second" goes up at 1.0, is still there at 2.0 and is gone at 2.5, which is 1.5 seconds
    // after its own start. A timer left over from "first" could take it down early.
    user.step(1.0);
    ProgressHUD::showSuccessWithStatus("second");
    user.step(1.0);
    EXPECT_EQ(ProgressHUD::status(), "second");
    user.step(0.5);
    EXPECT_FALSE(ProgressHUD::isVisible());
    user.step(0.2);
}

}  // namespace
}  // namespace quendle::testing
