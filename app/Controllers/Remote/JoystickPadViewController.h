// JoystickPadViewController: the game-controller screen (landscape only). A
// rocker on the left, the ABXY pad on the right and six push buttons (LT, LB,
// back, start, RT, RB) in a row at the top; everything the user does on them
// goes out at once over the remote-control channel: joystick key packets for
// buttons and directions, rocker packets for the stick's position. Initial
// scene of the storyboard "JoystickPad" (identifier
// "JoystickPadViewController").
#pragma once

#include <cstdint>
#include <memory>

#include "app/Views/Remote/JoystickPad/FourLeafCloverView.h"
#include "app/Views/Remote/JoystickPad/JoystickButton.h"
#include "app/Views/Remote/JoystickPad/RockerView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

enum JoystickKeyCode : int32_t {
    JoystickKeyCodeLT = 102,
    JoystickKeyCodeLB = 104,
    JoystickKeyCodeRT = 103,
    JoystickKeyCodeRB = 105,
    JoystickKeyCodeBack = 4,
    JoystickKeyCodeStart = 108,
    JoystickKeyCodeY = 100,
    JoystickKeyCodeA = 96,
    JoystickKeyCodeX = 99,
    JoystickKeyCodeB = 97,
};

class JoystickPadViewController : public platform::ui::ViewController, public BasseQuarterViewDelegate {
public:
    // From the "JoystickPad" storyboard (none when it is not registered).
    static std::shared_ptr<JoystickPadViewController> newInstance();

    // Outlets of the scene.
    std::weak_ptr<RockerView> rockerView;
    std::weak_ptr<FourLeafCloverView> fourLeafView;
    std::weak_ptr<JoystickButton> LTButton, LBButton, backButton, startButton, RTButton, RBButton;
    std::weak_ptr<platform::ui::LayoutConstraint> backLeadingConstraint, startLeadingConstraint,
        buttonContainerWidthConstraint, buttonContainerViewTopConstraint, rokerBottomConstraint;

    void loadView() override;
    void viewDidLoad() override;
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;
    void viewWillTransitionToSize(
        platform::ui::Size size,
        const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator) override;

    void touchDown(platform::ui::Control& button);
    void touchUpInside(platform::ui::Control& button);
    void touchUpOutside(platform::ui::Control& button);
    void sendMessageWithKeyAction(int64_t action, int64_t keyCode);

    void quarterView(BasseQuarterView& view, int64_t direction, int64_t action) override;
    void quarterView(BasseQuarterView& view, platform::ui::Point location, int16_t type) override;

    // The ABXY pad's key code for a sector (0 for other values).
    static int64_t keyCodeForCloverDirection(int64_t direction);
    // Compact screens (classes 0 and 1) shrink the button row's gaps: the factor,
    // 0 for others.
    static double compactFactorForScreenType(int64_t screenType);
    void applyCompactLayout(int64_t screenType);
};

}  // namespace quendle
