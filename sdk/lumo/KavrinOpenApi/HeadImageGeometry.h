// The head-picture editor's arithmetic, apart from its views: the size cap of an incoming picture,
// the fitting of the picture under the crop square (zoom range, content size, insets, first
// offset), the cut the user chose and the fixed fall-back cut, the nickname's truncation and
// placement, and what the upload's reply shows. The editor's controller applies these; the numbers
// the screen stores in single precision are rounded to it here.
//
// The fitting and the cut use a 320-point square whatever the screen's width (the two agree on
// 320-point-wide screens); the cut is in units of the picture's reported size and is applied to its
// pixels, which agree for the capped pictures (scale 1) the editor holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"

namespace lumo {

class APIResponse;

namespace headimage {

using platform::graphics::EdgeInsets;
using platform::graphics::Point;
using platform::graphics::Rect;
using platform::graphics::Size;

inline constexpr double kSquare = 320.0;
inline constexpr double kMaxPixels = 2048.0 * 2048.0;
inline constexpr double kMaxCutSide = 640.0;
inline constexpr unsigned kNickLimit = 24;

// The height of the band above and below the square: (longer side - shorter side) / 2.
float bandHeight(Size screen);
// The picture's size after the cap: beyond 2048 x 2048 pixels the longer side becomes 2048.
Size cappedSize(Size picture);
// The size whose shorter side is 320 points, same ratio.
Size ajustDisplaySize(Size picture);

struct Fitting {
    float minZoom = 0;   // the shorter side spans the square
    double maxZoom = 0;  // 1.0 for pictures at least twice the square, else twice minZoom
    Size contentSize;
    EdgeInsets contentInset;
    Point contentOffset;  // the picture centred on the square
};
Fitting fit(Size picture, float band);

struct Cut {
    Rect rect;
    bool scaleTo640 = false;  // the side is beyond 640: the cut is redrawn at 640 x 640
};
// The square under the frame at zoom `zoom` and content offset `offset`, a 1-point border left out.
Cut cutAt(float zoom, Point offset, float band);
// The second try when the first cut was refused: a square of half the shorter side at a quarter in.
Cut fallbackCut(Size picture);

// The text cut to `limit` (UTF-16 units below 256 cost 1, others 2) with "…" after the part that
// fits less one unit; unchanged when it fits. A cut never leaves half a surrogate pair behind.
std::optional<std::string> truncateWithDot(unsigned limit, const std::optional<std::string>& text);
// The x of the icon when icon and nickname are centred together on the screen (the gap between
// them not counted).
float nickOriginX(double screenWidth, double textWidth, double iconWidth);

// What the editor shows for the upload's reply.
struct ReplyOutcome {
    std::optional<std::string> picture;  // "success" or "error"
    std::optional<std::string> text;
    std::optional<std::string> report;   // "10658" or "10660"
    bool retry = false;                  // the select button turns into "重试"
    bool closes = true;                  // taking the notice down closes the editor
};
ReplyOutcome replyOutcome(const APIResponse& reply);

}  // namespace headimage
}  // namespace lumo
