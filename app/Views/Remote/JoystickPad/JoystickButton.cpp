#include "app/Views/Remote/JoystickPad/JoystickButton.h"

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

std::shared_ptr<JoystickButton> JoystickButton::make(const platform::ui::Rect& frame) {
    auto b = create<JoystickButton>(frame);
    b->setBackgroundImage(imageNamed("JoyStickPad_Button_Background"), ControlState::Normal);
    b->setBackgroundImage(imageNamed("JoyStickPad_Button_Background_Pressed"), ControlState::Highlighted);
    return b;
}

JoystickButton::JoystickButton(const platform::ui::Rect& frame) : Button(ButtonType::Custom, frame) {}

}  // namespace quendle
