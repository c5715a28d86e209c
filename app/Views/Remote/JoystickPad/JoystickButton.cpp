#include "app/Views/Remote/JoystickPad/JoystickButton.h"

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

std::shared_ptr<JoystickButton> JoystickButton::make(const platform::ui::Rect& frame) {
    auto b = create<JoystickButton>(frame);
    // The pill stretches in its middle only: its round ends stay round on a wider button.
    const platform::graphics::EdgeInsets ends{16, 16, 16, 16};
    b->setBackgroundImage(imageNamed("JoyStickPad_Button_Background").resizable(ends), ControlState::Normal);
    b->setBackgroundImage(imageNamed("JoyStickPad_Button_Background_Pressed").resizable(ends),
                          ControlState::Highlighted);
    return b;
}

JoystickButton::JoystickButton(const platform::ui::Rect& frame) : Button(ButtonType::Custom, frame) {}

}  // namespace quendle
