// UIColor(Easy): colours from packed 0xRRGGBB numbers and hexadecimal texts, and a fixed set of
// named colours (eleven plain ones and ten start/end pairs for gradients).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/graphics/Color.h"

namespace quendle {

using platform::graphics::Color;

// The low 24 bits as red (bits 16-23), green and blue, each byte / 255; higher bits are ignored.
// The alpha is passed through unchanged.
Color colorWithHex(int64_t hex, double alpha = 1.0);
// Every "#" becomes "0x"; then one unsigned 32-bit hexadecimal number is read (leading white space
// skipped, one optional "0x"/"0X", digits up to the first other character): 0 without digits,
// 0xFFFFFFFF when the digits exceed 32 bits. Alpha is always 1: "#80FF0000" drops its 0x80, and
// "#FFF" is 0x000FFF (short forms are not expanded).
Color colorWithHexString(std::string_view text);

Color iOS7redColor();
Color iOS7orangeColor();
Color iOS7yellowColor();
Color iOS7greenColor();
Color iOS7blueColor();
Color iOS7lightBlueColor();
Color iOS7darkBlueColor();
Color iOS7purpleColor();
Color iOS7pinkColor();
Color iOS7darkGrayColor();
Color iOS7lightGrayColor();
Color iOS7redGradientStartColor();
Color iOS7redGradientEndColor();
Color iOS7orangeGradientStartColor();
Color iOS7orangeGradientEndColor();
Color iOS7yellowGradientStartColor();
Color iOS7yellowGradientEndColor();
Color iOS7greenGradientStartColor();
Color iOS7greenGradientEndColor();
Color iOS7tealGradientStartColor();
Color iOS7tealGradientEndColor();
Color iOS7blueGradientStartColor();
Color iOS7blueGradientEndColor();
Color iOS7violetGradientStartColor();
Color iOS7violetGradientEndColor();
Color iOS7magentaGradientStartColor();
Color iOS7magentaGradientEndColor();
Color iOS7blackGradientStartColor();
Color iOS7blackGradientEndColor();
Color iOS7silverGradientStartColor();
Color iOS7silverGradientEndColor();

}  // namespace quendle
