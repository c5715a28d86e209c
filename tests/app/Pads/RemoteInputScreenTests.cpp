// The remote text entry screen and its keyboard bar on their own, with a
// recording delegate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using platform::ui::testing::byId;
using namespace platform::ui;

// ---------------------------------------------------------------- the screen
// on its own

struct ScreenDelegate : RemoteInputViewControllerDelegate {
    // The callbacks in the order they came, each as a short text with its argument.
    std::vector<std::string> calls;
    void remoteInputViewControllerRequestUUID(RemoteInputViewController* screen) override {
        calls.push_back("uuid");
        // Emptying the field here makes the order visible: text filled in before this request
        // would be lost, text filled in after it stays.
        if (screen) screen->textField.lock()->setText("");
    }
    void remoteInputViewControllerDidChangeText(RemoteInputViewController&,
                                                const std::string& text) override {
        calls.push_back("text " + text);
    }
    void remoteInputViewControllerWillPerformAction(RemoteInputViewController&, int64_t action, bool,
                                                    std::function<void()> completion) override {
        calls.push_back("action " + std::to_string(action));
        // Runs the completion at once, inside the callback, so the screen does not have to wait
        // for an answer. The flag that came with the action is not recorded.
        if (completion) completion();
    }
};

using RemoteInputScreen = platform::ui::testing::UITestFixture;

// A whole field-description message: the 16-byte head with identifier 10112 and the JSON's size in
// bytes, then the JSON itself.
std::vector<uint8_t> editInfoBytes(const std::string& json) {
    std::vector<uint8_t> out;
    for (uint32_t w : {0u, 0u, 10112u, static_cast<uint32_t>(json.size())}) wire::appendU32BE(out, w);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

TEST_F(RemoteInputScreen, ADescriptionBeforeAppearanceIsAppliedAfterTheUUIDRequest) {
    registerRemoteScenes();
    auto delegate = std::make_shared<ScreenDelegate>();
    auto screen = RemoteInputViewController::make();
    screen->setDelegate(delegate);
    auto info = std::make_shared<RemoteInputMessageEditInfo>();
    // Links the description to the screen, so each updateWithData below reaches the screen without
    // a direct call.
    info->setDelegate(screen);
    // Loads the view while the screen is in no window yet. The description that follows therefore
    // finds it not appeared and has to wait.
    screen->view();
    info->updateWithData(
        editInfoBytes(R"({"inputType":129,"imeOptions":6,"fieldName":"old","hintText":"PIN"})"));
    EXPECT_EQ(screen->activeInputType(), RemoteInputViewController::DescriptionWaiting);
    // A newer description while waiting: the waiting application reads the
    // newest.
    info->updateWithData(
        editInfoBytes(R"({"inputType":129,"imeOptions":6,"fieldName":"new","hintText":"PIN"})"));
    // Only now does the screen get a window; the step lets its appearance run, which sends the
    // UUID request and then applies the waiting description.
    auto window = makeWindow();
    window->setRootViewController(screen);
    user.step(0.3);
    EXPECT_EQ(screen->activeInputType(), RemoteInputViewController::Appeared);
    auto field = screen->textField.lock();
    EXPECT_EQ(delegate->calls.front(), "uuid");
    // "new" shows two things at once: the later description replaced the waiting one, and it was
    // applied after the delegate had cleared the field.
    EXPECT_EQ(field->text(), "new");  // refilled after the UUID request emptied it
    EXPECT_TRUE(field->isSecureTextEntry());
    EXPECT_EQ(field->returnKeyType(), ReturnKeyType::Done);
    EXPECT_EQ(screen->hintLabel.lock()->text(), "PIN");
    EXPECT_TRUE(Keyboard::isVisible());

    // Screen type 2 (375 x 667): landscape 20 / 2, portrait again 120 / 12.
    screen->viewWillTransitionToSize({667, 375}, nullptr);
    // Checked with no step in between, so the constants must change during the call itself. 20 and
    // 120 are the landscape and portrait distances of type 2 in the table of the next test.
    EXPECT_EQ(screen->hintLabelTopConstraint.lock()->constant(), 20);
    EXPECT_EQ(screen->hintLabelBottomConstraint.lock()->constant(), 2);
    screen->viewWillTransitionToSize({375, 667}, nullptr);
    EXPECT_EQ(screen->hintLabelTopConstraint.lock()->constant(), 120);
    EXPECT_EQ(screen->hintLabelBottomConstraint.lock()->constant(), 12);
    // Takes the screen out of the window and lets half a second pass before the test's objects go
    // away.
    window->setRootViewController(nullptr);
    user.step(0.5);
}

TEST_F(RemoteInputScreen, ReturnKeysAndTheBarsLayout) {
    EXPECT_EQ(RemoteInputViewController::actionForReturnKeyType(4), 2);
    // Together with 4 these are the return keys that the field-description table yields, so each
    // of them leads to an action other than 0.
    for (int64_t t : {1, 6, 7, 9}) EXPECT_EQ(RemoteInputViewController::actionForReturnKeyType(t), 3);
    for (int64_t t : {0, 2, 3, 5, 8, 10}) EXPECT_EQ(RemoteInputViewController::actionForReturnKeyType(t), 0);
    // Each row is a screen type with its top distances, portrait first and landscape second.
    const std::pair<int64_t, std::pair<double, double>> tops[] = {
        {0, {40, 0}}, {1, {80, 0}}, {2, {120, 20}}, {3, {140, 50}}, {4, {0, 0}}};
    for (const auto& [type, distances] : tops)
        EXPECT_EQ(RemoteInputViewController::topDistancesForScreenType(type), distances);

    auto window = makeWindow();
    auto bar = RemoteInputAccessoryView::make({{0, 0}, {375, 40}});
    window->addSubview(bar);
    user.flush();
    // The frames are read right below, so the layout must be done by now.
    bar->layoutIfNeeded();
    // Four buttons of 86.25 with three gaps of 10 fill the 375 points: 345 + 30. Each button
    // starts 96.25 after the one before.
    const double xs[] = {0, 96.25, 192.5, 288.75};
    const std::shared_ptr<Button> buttons[] = {bar->cancelButton(), bar->previousButton(), bar->nextButton(),
                                               bar->confirmButton()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().origin.x, xs[i]);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().size.width, 86.25);
        EXPECT_DOUBLE_EQ(buttons[i]->frame().size.height, 40);
    }
    std::vector<int64_t> seen;
    // The tap must still find the button, but nothing is reported. It is not kept for later
    // either: after the second tap the list holds a single 2.
    ASSERT_TRUE(user.tap(byId("nextButton")));  // no handler: nothing
    bar->setActionHandler([&](int64_t a) { seen.push_back(a); });
    ASSERT_TRUE(user.tap(byId("nextButton")));
    EXPECT_EQ(seen, (std::vector<int64_t>{2}));
    EXPECT_EQ(bar->cancelButton()->titleForState(ControlState::Normal), std::optional<std::string>("取消"));
}

}  // namespace
}  // namespace quendle
