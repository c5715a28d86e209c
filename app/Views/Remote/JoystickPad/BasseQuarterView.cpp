/*
 * Turns one finger's touches into sector presses and position reports for a delegate, and calls
 * drawing hooks that a subclass can override. A handler works out the sector under the finger and
 * compares it with the one stored on the touch; on a change the old sector is released before the
 * new one is pressed. Location events go out before the direction hook runs, because they compare
 * the new sector with the one a subclass's hook last stored in currentDirection_. The strategy
 * bits choose which events reach the delegate, while the hooks run whatever the bits are.
 */
#include "app/Views/Remote/JoystickPad/BasseQuarterView.h"

#include <cmath>
#include <numbers>

#include "app/Views/Remote/JoystickPad/UITouch+Quendle.h"

namespace quendle {

using platform::ui::Point;
using namespace platform::ui;

BasseQuarterView::BasseQuarterView(const platform::ui::Rect& frame) : View(frame) {
    setUserInteractionEnabled(true);
}

double BasseQuarterView::radiansWithLocation(Point p) const {
    // Y grows downward, so negative angles point up: in a 100 by 100 frame, (50, 10) gives dy -40
    // and dx 0, hence -π/2, which directionForAngle maps to up.
    const auto size = frame().size;
    const float dy = static_cast<float>(p.y) - static_cast<float>(size.height) / 2.0f;
    const float dx = static_cast<float>(p.x) - static_cast<float>(size.width) / 2.0f;
    return static_cast<double>(std::atan2(dy, dx));
}

bool BasseQuarterView::isInTheCenter(Point p) const {
    const auto b = bounds();
    const double cx = b.origin.x + b.size.width / 2, cy = b.origin.y + b.size.height / 2;
    return std::hypot(p.x - cx, p.y - cy) < kCenterRadius;
}

int64_t BasseQuarterView::directionForAngle(double radians) {
    // Each range includes its lower bound, so no angle fits two sectors. Narrowing can settle a
    // diagonal: -π/4 as a float is about -0.78539819, just below the double -0.78539816, and so
    // counts as up, not right.
    const double a = static_cast<double>(static_cast<float>(radians));
    constexpr double pi = std::numbers::pi;
    if (a >= -3 * pi / 4 && a < -pi / 4) return QuarterDirectionUp;
    if (a >= -pi / 4 && a < pi / 4) return QuarterDirectionRight;
    if (a >= pi / 4 && a < 3 * pi / 4) return QuarterDirectionDown;
    return QuarterDirectionLeft;  // also not-a-number
}

int BasseQuarterView::quarterIndex(int64_t direction) {
    switch (direction) {
        case QuarterDirectionUp: return 0;
        case QuarterDirectionDown: return 1;
        case QuarterDirectionLeft: return 2;
        case QuarterDirectionRight: return 3;
        default: return -1;
    }
}

int64_t BasseQuarterView::directionWithLocation(Point p) const {
    return directionForAngle(radiansWithLocation(p));
}

void BasseQuarterView::sendKeyAction(int64_t action, int64_t direction) {
    if (!(strategy_ & StrategyKeyAction)) return;
    if (auto d = delegate()) d->quarterView(*this, direction, action);
}

void BasseQuarterView::sendLocationEvent(Point location, int64_t direction, bool ended) {
    if (!(strategy_ & StrategyLocationEvent)) return;
    auto d = delegate();
    Point p = convertPointToRockerCoordinatorWitghPoint(location);
    if (ended) {
        // Type 2 marks the finger as gone, which keeps the next finger's first event from sending
        // the extra report in the branch below.
        currentType_ = 2;
        currentValidPoint_ = {128, 128};
        p = {128, 128};
    } else {
        const double dx = p.x - currentValidPoint_.x, dy = p.y - currentValidPoint_.y;
        // Jitter of up to 2 units keeps the last type and reference point, though an event still
        // goes out. From (128, 128) to (131, 129) the distance is about 3.16, and dx 3 beats dy 1,
        // so the type becomes 0.
        if (std::sqrt(dx * dx + dy * dy) > kMovementThreshold) {
            // On a change of sector the new point is reported with the old type first, then again
            // with the new one.
            if (currentDirection_ != direction && currentType_ != 2 && d)
                d->quarterView(*this, p, currentType_);
            currentType_ = std::fabs(dx) > std::fabs(dy) ? 0 : 1;
            currentValidPoint_ = p;
        }
    }
    if (d) d->quarterView(*this, p, currentType_);
}

void BasseQuarterView::touchesBegan(const TouchSet& touches, const Event&) {
    if (touches.empty()) return;
    const auto& touch = touches.front();
    const Point l = touch->locationInView(std::static_pointer_cast<View>(shared_from_this()));
    // A finger landing in the dead zone presses nothing; touchesMoved starts the press once it
    // slides out.
    if (isInTheCenter(l)) return;
    const int64_t n = directionWithLocation(l);
    setTouchDirection(touch, n);
    sendKeyAction(0, n);
    sendLocationEvent(l, n, false);
    reLayoutSubviewWithDirection(n, 0);
    reLayoutSubviewWithLocation(l, false);
}

void BasseQuarterView::touchesMoved(const TouchSet& touches, const Event&) {
    if (touches.empty()) return;
    const auto& touch = touches.front();
    const Point l = touch->locationInView(std::static_pointer_cast<View>(shared_from_this()));
    const int64_t n = directionWithLocation(l);
    const int64_t held = touchDirection(touch);
    if (isInTheCenter(l)) {
        sendLocationEvent(l, n, true);
        reLayoutSubviewWithLocation(l, true);
        // Only the first move into the dead zone releases the key, as later ones find
        // kNoDirection.
        if (held != kNoDirection) {
            sendKeyAction(1, held);
            reLayoutSubviewWithDirection(held, 1);
        }
        setTouchDirection(touch, kNoDirection);
        return;
    }
    sendLocationEvent(l, n, false);
    if (held != n) {
        if (held != kNoDirection) {
            sendKeyAction(1, held);
            reLayoutSubviewWithDirection(held, 1);
        }
        sendKeyAction(0, n);
    }
    setTouchDirection(touch, n);
    reLayoutSubviewWithLocation(l, false);
    reLayoutSubviewWithDirection(n, 0);
}

void BasseQuarterView::endOrCancelTouches(const TouchSet& touches) {
    if (touches.empty()) return;
    const auto& touch = touches.front();
    const Point l = touch->locationInView(std::static_pointer_cast<View>(shared_from_this()));
    const int64_t n = directionWithLocation(l);
    // Read before it is cleared: the release must name the sector that was pressed, not the one
    // under the finger now.
    const int64_t held = touchDirection(touch);
    setTouchDirection(touch, kNoDirection);
    sendLocationEvent(l, n, true);
    if (held != kNoDirection) {
        sendKeyAction(1, held);
        if (held != n) reLayoutSubviewWithDirection(held, 1);
    }
    reLayoutSubviewWithDirection(n, 1);
    reLayoutSubviewWithLocation(l, true);
}

void BasseQuarterView::touchesEnded(const TouchSet& touches, const Event&) { endOrCancelTouches(touches); }
void BasseQuarterView::touchesCancelled(const TouchSet& touches, const Event&) {
    endOrCancelTouches(touches);
}

}  // namespace quendle
