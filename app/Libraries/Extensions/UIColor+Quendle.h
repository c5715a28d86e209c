// UIColor(Quendle): the application palette that gives every screen its dark look.
#pragma once

#include "platform/graphics/Color.h"

namespace quendle {

using platform::graphics::Color;

Color navigationBarTintColor();              // 0x2D2A2E
Color viewControllerBackgroundColor();       // 0x232124
Color viewControllerBackgroundColorBlack();  // 0x1F1D20
Color separatorColor();                      // 0x999999 at alpha 0.15
Color detailTextColor();                     // 0x999999
Color selectionColor();                      // 69, 67, 70
Color blackButtonNormalColor();              // black at alpha 0.4
Color blackButtonHighlightedColor();         // 0x09B5D5
Color blackButtonBorderColor();              // white at alpha 0.5
Color tintColor();                           // white at alpha 0.2

}  // namespace quendle
