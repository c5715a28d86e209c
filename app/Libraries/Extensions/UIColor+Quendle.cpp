/*
 * Builds each palette colour anew from fixed numbers, most of them through the packed-number
 * helper, whose alpha is 1 unless a second argument is given.
 */
#include "app/Libraries/Extensions/UIColor+Quendle.h"

#include "app/Libraries/Extensions/UIColor+Easy.h"

namespace quendle {

Color navigationBarTintColor() { return colorWithHex(0x2D2A2E); }
Color viewControllerBackgroundColor() { return colorWithHex(0x232124); }
Color viewControllerBackgroundColorBlack() { return colorWithHex(0x1F1D20); }
Color separatorColor() { return colorWithHex(0x999999, 0.15); }
Color detailTextColor() { return colorWithHex(0x999999); }
// Equals the packed value 0x454346, since 69 = 0x45, 67 = 0x43 and 70 = 0x46.
Color selectionColor() { return Color::rgba(69 / 255.0, 67 / 255.0, 70 / 255.0, 1.0); }
Color blackButtonNormalColor() { return colorWithHex(0x000000, 0.4); }
Color blackButtonHighlightedColor() { return colorWithHex(0x09B5D5); }
Color blackButtonBorderColor() { return colorWithHex(0xFFFFFF, 0.5); }
Color tintColor() { return Color::rgba(1, 1, 1, 0.2); }

}  // namespace quendle
