/*
 * Pure calculations for cropping a head picture, plus the nickname's layout and the mapping of the
 * upload reply to what is shown. A picture size goes through cappedSize, then fit gives the
 * starting zoom and offset, and cutAt turns the current zoom and offset back into a rectangle of
 * the picture. The functions share no state, and the same band value must be given to fit and
 * cutAt, since one subtracts it from the offset and the other adds it back.
 */
#include "sdk/lumo/KavrinOpenApi/HeadImageGeometry.h"

#include <algorithm>
#include <cmath>

#include "platform/text/Unicode.h"
#include "sdk/lumo/KavrinOpenApi/APIBase.h"

namespace lumo::headimage {

namespace {
constexpr const char* kNetworkText = "网络有问题，检查一下网络再重试:)";
constexpr const char* kRetText = "设置出错了，请重新登录再尝试下呢:)";
}  // namespace

// Orientation does not matter: 320 x 568 and 568 x 320 both give 124.
float bandHeight(Size screen) {
    const double shorter = std::min(screen.width, screen.height);
    const double longer = std::max(screen.width, screen.height);
    return static_cast<float>((longer - shorter) / 2);
}

Size cappedSize(Size p) {
    // The limit is on the area, not on a side: 4000 x 1000 stays as it is, while 4096 x 3072
    // becomes 2048 x 1536.
    if (p.width * p.height <= kMaxPixels) return p;
    if (p.width > p.height) return {2048.0, p.height * 2048.0 / p.width};
    return {p.width * 2048.0 / p.height, 2048.0};
}

// Both sides must be above zero, as the shorter one is the divisor. 640 x 960 becomes 320 x 480.
Size ajustDisplaySize(Size p) {
    if (p.width > p.height) return {p.width * kSquare / p.height, kSquare};
    return {kSquare, p.height * kSquare / p.width};
}

Fitting fit(Size picture, float band) {
    Fitting f;
    f.contentSize = ajustDisplaySize(picture);
    f.minZoom = static_cast<float>(f.contentSize.width / picture.width);
    // The two cases meet at 0.5, where both give 1.0. A 640 x 960 picture has minZoom 0.5 and
    // maxZoom 1.0; a 400 x 500 one has 0.8 and 1.6.
    f.maxZoom = f.minZoom <= 0.5f ? 1.0 : 2.0 * f.minZoom;
    f.contentInset = {band, 0, band + 1.0, 1.0};
    f.contentOffset = {(f.contentSize.width - kSquare) / 2, (f.contentSize.height - kSquare) / 2 - band};
    return f;
}

Cut cutAt(float zoom, Point offset, float band) {
    // Dividing by the zoom converts screen points to picture units, so zoom must not be zero. At
    // 0.5 the side is 318 / 0.5 = 636 and is kept; at 0.4 it is 795 and gets flagged for scaling.
    const double side = (kSquare - 2) / zoom;
    return {Rect((offset.x + 1) / zoom, (offset.y + band + 1) / zoom, side, side), side > kMaxCutSide};
}

Cut fallbackCut(Size picture) {
    // 1000 x 600 gives a side of 300 at (250, 150). The square ends at most three quarters along
    // either side, so it stays inside the picture.
    const double side = std::trunc(std::min(picture.width, picture.height) / 2);
    return {Rect(picture.width / 4, picture.height / 4, side, side), side > kMaxCutSide};
}

std::optional<std::string> truncateWithDot(unsigned limit, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::u16string units = platform::utf8ToUTF16(*text);
    unsigned remaining = limit;
    size_t fitting = 0;
    for (; fitting < units.size(); ++fitting) {
        const unsigned cost = units[fitting] < 256 ? 1 : 2;
        // Tested before the subtraction, because remaining is unsigned and would wrap around.
        if (remaining < cost) break;
        remaining -= cost;
    }
    if (fitting == units.size()) return text;
    // With limit 4, "abcdef" has four fitting units and becomes "abc…". The zero case keeps the
    // unsigned subtraction from wrapping and yields the ellipsis alone.
    size_t keep = fitting == 0 ? 0 : fitting - 1;
    // Half a surrogate pair would come out as a replacement character: drop it.
    if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    return platform::utf16ToUTF8(std::u16string_view(units).substr(0, keep)) + "…";
}

float nickOriginX(double screenWidth, double textWidth, double iconWidth) {
    return static_cast<float>((screenWidth - textWidth - iconWidth) / 2);
}

ReplyOutcome replyOutcome(const APIResponse& reply) {
    ReplyOutcome failed{"error", kNetworkText, "10660", true, false};
    if (reply.retCode != 0 || !reply.jsonResponse.isDictionary()) return failed;
    const Value& ret = reply.jsonResponse["ret"];
    // A reply without a numeric ret shows no text and keeps the default closes = true.
    if (!ret.isNumber()) return {};
    // The fallback 1 makes a number that cannot be converted count as a failure.
    if (ret.asDouble().value_or(1) == 0) return {"success", "设置成功", "10658", false, true};
    failed.text = kRetText;
    return failed;
}

}  // namespace lumo::headimage
