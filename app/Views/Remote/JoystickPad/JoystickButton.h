// JoystickButton: a push button of the joystick pad (LT, LB, RT, RB, back,
// start) carrying the key code it stands for; its screen handles its touches.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls/Button.h"

namespace quendle {

class JoystickButton : public platform::ui::Button {
public:
    static std::shared_ptr<JoystickButton> make(const platform::ui::Rect& frame = {});

    int32_t keyCode() const { return keyCode_; }
    void setKeyCode(int32_t code) { keyCode_ = code; }

    explicit JoystickButton(const platform::ui::Rect& frame = {});  // use make()

private:
    int32_t keyCode_ = 0;
};

}  // namespace quendle
