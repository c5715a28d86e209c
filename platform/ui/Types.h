// Names every part of the UI toolkit shares: the geometry and colour values of platform::graphics
// under short names, and small helpers for flag enums.
#pragma once

#include <type_traits>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace platform::ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::EdgeInsets;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using graphics::Transform3D;

class Responder;
class View;
class Window;
class Layer;
class Touch;
class Event;
class Application;
class Screen;
class ViewControllerBase;
class TransitionCoordinator;

// Bit operations for the toolkit's flag enums (declare with QUENDLE_UI_FLAGS(Type)).
#define QUENDLE_UI_FLAGS(T)                                                                          \
    constexpr T operator|(T a, T b) {                                                                \
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(a) |                            \
                              static_cast<std::underlying_type_t<T>>(b));                            \
    }                                                                                                \
    constexpr T operator&(T a, T b) {                                                                \
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(a) &                            \
                              static_cast<std::underlying_type_t<T>>(b));                            \
    }                                                                                                \
    constexpr T operator~(T a) { return static_cast<T>(~static_cast<std::underlying_type_t<T>>(a)); } \
    constexpr bool any(T a) { return static_cast<std::underlying_type_t<T>>(a) != 0; }

}  // namespace platform::ui
