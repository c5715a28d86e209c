/*
 * Builds colours from packed numbers, hexadecimal texts and literal components. A text is parsed
 * by hand into a number that then takes the same byte split as a packed number, while the named
 * colours hand their components straight on. No colour is cached, so each call builds its result
 * anew.
 */
#include "app/Libraries/Extensions/UIColor+Easy.h"

#include <cctype>
#include <string>

namespace quendle {

Color colorWithHex(int64_t hex, double alpha) {
    // The unsigned copy makes the shift well defined for negative input too. For 0x2D2A2E the red
    // byte is 0x2D = 45, giving 45 / 255, about 0.176.
    auto byte = [&](int shift) { return double((uint64_t(hex) >> shift) & 0xFF) / 255.0; };
    return Color::rgba(byte(16), byte(8), byte(0), alpha);
}

Color colorWithHexString(std::string_view text) {
    std::string s;
    for (char c : text) {
        // The rewrite applies at any position: "12#34" becomes "120x34", which reads as 0x120
        // because the "x" ends the digits.
        if (c == '#') s += "0x";
        else s += c;
    }
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // Only one prefix is skipped, so "0x#FF" turns into "0x0xFF" and yields 0, the digit before
    // the second "x".
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
        char c = char(std::tolower(static_cast<unsigned char>(s[i])));
        // Digits sort before letters in ASCII, so one comparison separates them; "f" gives 5 + 10
        // = 15.
        value = value * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
        // Clamping after each digit keeps the 64-bit value from wrapping, however long the text
        // is.
        if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
    }
    return colorWithHex(int64_t(overflow ? 0xFFFFFFFFu : value));
}

namespace {
// The named colours are single-precision constants.
Color named(float r, float g, float b) { return Color::rgba(r, g, b, 1.0); }
}  // namespace

Color iOS7redColor() { return named(1.0f, 0.22f, 0.22f); }
Color iOS7orangeColor() { return named(1.0f, 0.58f, 0.21f); }
Color iOS7yellowColor() { return named(1.0f, 0.79f, 0.28f); }
Color iOS7greenColor() { return named(0.27f, 0.85f, 0.46f); }
Color iOS7blueColor() { return named(26 / 255.0f, 96 / 255.0f, 226 / 255.0f); }
Color iOS7lightBlueColor() { return named(0.18f, 0.67f, 0.84f); }
Color iOS7darkBlueColor() { return named(0.0f, 0.49f, 0.96f); }
Color iOS7purpleColor() { return named(0.35f, 0.35f, 0.81f); }
Color iOS7pinkColor() { return named(1.0f, 0.17f, 0.34f); }
Color iOS7darkGrayColor() { return named(0.56f, 0.56f, 0.58f); }
Color iOS7lightGrayColor() { return named(0.78f, 0.78f, 0.80f); }
Color iOS7redGradientStartColor() { return named(1.0f, 0.37f, 0.23f); }
Color iOS7redGradientEndColor() { return named(1.0f, 0.16f, 0.41f); }
Color iOS7orangeGradientStartColor() { return named(1.0f, 0.58f, 0.0f); }
Color iOS7orangeGradientEndColor() { return named(1.0f, 0.37f, 0.23f); }
Color iOS7yellowGradientStartColor() { return named(1.0f, 0.86f, 0.30f); }
Color iOS7yellowGradientEndColor() { return named(1.0f, 0.80f, 0.01f); }
Color iOS7greenGradientStartColor() { return named(0.53f, 0.99f, 0.44f); }
Color iOS7greenGradientEndColor() { return named(0.04f, 0.83f, 0.09f); }
Color iOS7tealGradientStartColor() { return named(0.32f, 0.93f, 0.78f); }
Color iOS7tealGradientEndColor() { return named(0.35f, 0.78f, 0.98f); }
Color iOS7blueGradientStartColor() { return named(0.10f, 0.84f, 0.99f); }
Color iOS7blueGradientEndColor() { return named(0.11f, 0.38f, 0.94f); }
Color iOS7violetGradientStartColor() { return named(0.78f, 0.27f, 0.99f); }
Color iOS7violetGradientEndColor() { return named(0.35f, 0.34f, 0.84f); }
Color iOS7magentaGradientStartColor() { return named(0.94f, 0.30f, 0.71f); }
Color iOS7magentaGradientEndColor() { return named(0.78f, 0.26f, 0.99f); }
Color iOS7blackGradientStartColor() { return named(0.29f, 0.29f, 0.29f); }
Color iOS7blackGradientEndColor() { return named(0.17f, 0.17f, 0.17f); }
Color iOS7silverGradientStartColor() { return named(0.86f, 0.87f, 0.87f); }
Color iOS7silverGradientEndColor() { return named(0.54f, 0.55f, 0.56f); }

}  // namespace quendle
