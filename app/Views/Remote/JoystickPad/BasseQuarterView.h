// BasseQuarterView: the common base of the joystick pad's two thumb controls
// (the rocker and the ABXY pad). It follows one finger, divides the view around
// its centre into four quarter sectors (19 up, 22 right, 20 down, 21 left) with
// a dead zone of 12 points around the centre, and turns the finger's path into
//   - key actions (strategy bit 1): a sector pressed (0) when the finger enters
//   it, released (1)
//     when the finger leaves it, enters the dead zone or lifts — every press
//     gets one release;
//   - location events (strategy bit 2): the finger's position in the subclass's
//   coordinates with a
//     movement type (0 horizontal, 1 vertical, 2 released) on a finger down
//     outside the dead zone, on every move and on the lift (a lift reports
//     (128, 128) with type 2).
// The direction a finger holds is kept with the touch (its QuendleTouchValues).
// Drawing is left to subclasses through two hooks the base calls at fixed
// points.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/ui/View.h"

namespace quendle {

class BasseQuarterView;

inline constexpr int64_t kNoDirection = std::numeric_limits<int64_t>::min();
enum QuarterDirection : int64_t {
    QuarterDirectionUp = 19,
    QuarterDirectionDown = 20,
    QuarterDirectionLeft = 21,
    QuarterDirectionRight = 22
};

class BasseQuarterViewDelegate {
public:
    virtual ~BasseQuarterViewDelegate() = default;
    virtual void quarterView(BasseQuarterView& /*view*/, int64_t /*direction*/, int64_t /*action*/) {}
    virtual void quarterView(BasseQuarterView& /*view*/, platform::ui::Point /*location*/, int16_t /*type*/) {
    }
};

class BasseQuarterView : public platform::ui::View {
public:
    enum Strategy : int64_t { StrategyKeyAction = 1, StrategyLocationEvent = 2 };
    static constexpr double kCenterRadius = 12.0;
    static constexpr double kMovementThreshold = 2.0;

    static std::shared_ptr<BasseQuarterView> make(const platform::ui::Rect& frame = {}) {
        return create<BasseQuarterView>(frame);
    }

    int64_t strategy() const { return strategy_; }
    void setStrategy(int64_t s) { strategy_ = s; }
    std::shared_ptr<BasseQuarterViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<BasseQuarterViewDelegate> d) { delegate_ = std::move(d); }
    int16_t currentType() const { return currentType_; }
    platform::ui::Point currentValidPoint() const { return currentValidPoint_; }
    int64_t currentDirection() const { return currentDirection_; }
    virtual void setCurrentDirection(int64_t d) { currentDirection_ = d; }

    // atan2(y - height/2, x - width/2) in single precision, from the frame's
    // size.
    double radiansWithLocation(platform::ui::Point p) const;
    bool isInTheCenter(platform::ui::Point p) const;
    // The sector of a point (a not-a-number angle counts as left).
    int64_t directionWithLocation(platform::ui::Point p) const;
    static int64_t directionForAngle(double radians);
    // 0 up, 1 down, 2 left, 3 right; -1 for a value that is no direction (the subclasses' tables).
    static int quarterIndex(int64_t direction);

    void sendKeyAction(int64_t action, int64_t direction);
    void sendLocationEvent(platform::ui::Point location, int64_t direction, bool ended);

    // Hooks: the location in event coordinates (the base: unchanged), and the two
    // drawing hooks.
    virtual platform::ui::Point convertPointToRockerCoordinatorWitghPoint(platform::ui::Point p) const {
        return p;
    }
    virtual void reLayoutSubviewWithDirection(int64_t /*direction*/, int64_t /*action*/) {}
    virtual void reLayoutSubviewWithLocation(platform::ui::Point /*location*/, bool /*ended*/) {}

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;

    explicit BasseQuarterView(const platform::ui::Rect& frame = {});  // use make()

private:
    void endOrCancelTouches(const platform::ui::TouchSet& touches);

    int16_t currentType_ = 2;
    int64_t strategy_ = 0;
    std::weak_ptr<BasseQuarterViewDelegate> delegate_;
    int64_t currentDirection_ = kNoDirection;
    platform::ui::Point currentValidPoint_{128, 128};
};

}  // namespace quendle
