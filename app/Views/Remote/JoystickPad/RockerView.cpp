/*
 * Draws an analogue stick and scales the finger's position to stick units. BasseQuarterView
 * handles the touches and calls in here to convert a location before it is sent, to light or dim
 * an arrow, and to move the ball. An arrow changes its picture at once, while the ball only gets a
 * new offset that the next layoutSubviews turns into a frame. The arrow hook also stores the
 * direction that sendLocationEvent compares with on the following move.
 */
#include "app/Views/Remote/JoystickPad/RockerView.h"

#include <cmath>

#include "app/Libraries/Logging/Log.h"
#include "platform/text/Format.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::ui::Point;
using namespace platform::ui;

namespace {
// The order is that of quarterIndex, which indexes the arrow views, pictures and pressed flags
// alike.
constexpr const char* kArrowNames[4] = {"JoyStickPad_UpArrow", "JoyStickPad_DownArrow",
                                        "JoyStickPad_LeftArrow", "JoyStickPad_RightArrow"};
// Shapes for pictures that are missing (a bundle without them): the arrows, the ball and the base
// stay visible on a screenshot. A picture that is there is drawn on the pad's own ground.
const platform::ui::Color kArrowColor = platform::ui::Color::rgba(0.55, 0.55, 0.58);
const platform::ui::Color kArrowPressedColor = platform::ui::Color::rgba(0.98, 0.62, 0.12);
const platform::ui::Color kBaseColor = platform::ui::Color::rgba(0.2, 0.19, 0.21);
const platform::ui::Color kBallColor = platform::ui::Color::rgba(0.85, 0.85, 0.88);

// Sets the ground along with the picture on each swap, because an arrow may have its normal
// picture and lack the pressed one, or the reverse.
void showPicture(ImageView& view, const platform::graphics::Image& picture, const platform::ui::Color& stand_in) {
    view.setImage(picture);
    view.setBackgroundColor(picture.isNull() ? stand_in : platform::ui::Color::clear());
}
}  // namespace

std::shared_ptr<RockerView> RockerView::make(const platform::ui::Rect& frame) {
    auto v = create<RockerView>(frame);
    // The subviews are added once create has returned the shared pointer; the constructor alone
    // gives an empty stick.
    v->commonInit();
    return v;
}

RockerView::RockerView(const platform::ui::Rect& frame) : BasseQuarterView(frame) {}

void RockerView::commonInit() {
    setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
    // With both bits set, one move can send a location event followed by a key release and a key
    // press.
    setStrategy(StrategyKeyAction | StrategyLocationEvent);
    BasseQuarterView::setCurrentDirection(kNoDirection);
    for (int i = 0; i < 4; ++i) {
        arrowImages_[i] = imageNamed(kArrowNames[i]);
        arrowPressedImages_[i] = imageNamed(std::string(kArrowNames[i]) + "_Pressed");
    }
    backgroundImage_ = imageNamed("JoyStickPad_Direction_RoundBackGround");
    rockerBallImage_ = imageNamed("JoyStickPad_RockerBall");

    subContainerView_ = ImageView::make(backgroundImage_);
    subContainerView_->setUserInteractionEnabled(false);
    subContainerView_->setClipsToBounds(true);
    showPicture(*subContainerView_, backgroundImage_, kBaseColor);
    subContainerView_->setAccessibilityIdentifier("rockerBackground");
    addSubview(subContainerView_);
    static constexpr const char* kIds[4] = {"upArrow", "downArrow", "leftArrow", "rightArrow"};
    for (int i = 0; i < 4; ++i) {
        arrows_[i] = ImageView::make(arrowImages_[i]);
        showPicture(*arrows_[i], arrowImages_[i], kArrowColor);
        arrows_[i]->setAccessibilityIdentifier(kIds[i]);
        subContainerView_->addSubview(arrows_[i]);
    }
    rockerBallImageView_ = ImageView::make(rockerBallImage_);
    showPicture(*rockerBallImageView_, rockerBallImage_, kBallColor);
    rockerBallImageView_->setAccessibilityIdentifier("rockerBall");
    rockerBallImageView_->setClipsToBounds(true);
    // Added to the rocker after the background rather than inside it, so the ball lies on top and
    // the background's clipping does not cut it off at the rim.
    addSubview(rockerBallImageView_);
    setNeedsLayout();
}

void RockerView::setCurrentDirection(int64_t d) {
    if (d != currentDirection()) BasseQuarterView::setCurrentDirection(d);
}

void RockerView::layoutSubviews() {
    BasseQuarterView::layoutSubviews();
    const auto b = bounds();
    const Point c{b.size.width / 2, b.size.height / 2};
    // Measures the picture now shown, so a pressed arrow is placed by the size of its pressed
    // picture.
    auto natural = [](const std::shared_ptr<ImageView>& v, double fallback) {
        auto s = v->image().size();
        return s.width > 0 && s.height > 0 ? s : platform::ui::Size{fallback, fallback};
    };
    // Background centred on the rocker, at its image's size (the rocker's width
    // without one).
    const auto bg = natural(subContainerView_, b.size.width);
    subContainerView_->setFrame({{c.x - bg.width / 2, c.y - bg.height / 2}, bg});
    subContainerView_->layer()->setCornerRadius(bg.width / 2);
    const double inset = 15;
    const auto up = natural(arrows_[0], 20), down = natural(arrows_[1], 20), left = natural(arrows_[2], 20),
               right = natural(arrows_[3], 20);
    // Arrow frames are in the background's coordinates, not the rocker's: on a 200-point
    // background a 20-point up arrow sits at (90, 15) and a down arrow at (90, 165).
    arrows_[0]->setFrame({{bg.width / 2 - up.width / 2, inset}, up});
    arrows_[1]->setFrame({{bg.width / 2 - down.width / 2, bg.height - inset - down.height}, down});
    arrows_[2]->setFrame({{inset, bg.height / 2 - left.height / 2}, left});
    arrows_[3]->setFrame({{bg.width - inset - right.width, bg.height / 2 - right.height / 2}, right});
    const auto ball = natural(rockerBallImageView_, b.size.width / 3);
    // The stored offset is added on every pass, so a layout in mid-drag leaves the ball where the
    // finger put it.
    rockerBallImageView_->setFrame(
        {{c.x + ballOffset_.x - ball.width / 2, c.y + ballOffset_.y - ball.height / 2}, ball});
    rockerBallImageView_->layer()->setCornerRadius(ball.width / 2);
}

Point RockerView::convertPointInToBackgroundCircleWithPoint(Point p) const {
    const auto b = bounds();
    const double cx = b.size.width / 2, cy = b.size.height / 2, r = cx;
    const double dx = p.x - cx, dy = p.y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // This also covers the exact centre, where d is 0 and must not reach the division below.
    if (d <= r) return p;
    // Shortens the offset to length r and keeps its angle: in a 200 by 200 view, (300, 100)
    // becomes (200, 100).
    return {cx + dx * r / d, cy + dy * r / d};
}

Point RockerView::convertPointToRockerCoordinatorWitghPoint(Point p) const {
    const auto size = frame().size;
    // A stick without width or height has no scale: its position is the centre rather than the
    // not-a-number a division by zero gives.
    if (!(size.width > 0) || !(size.height > 0)) return {128, 128};
    const Point q = convertPointInToBackgroundCircleWithPoint(p);
    // Half of each side maps to 128 units, so the clamped point (200, 100) in a 200 by 200 view
    // becomes (256, 128).
    const Point r{q.x * 128 / (size.width / 2), q.y * 128 / (size.height / 2)};
    // An infinite touch coordinate leaves the clamp as infinity divided by infinity, which is not
    // a number; such a point is reported as the centre.
    if (!std::isfinite(r.x) || !std::isfinite(r.y)) return {128, 128};
    return r;
}

std::shared_ptr<ImageView> RockerView::arrowImageView(int64_t direction) const {
    const int i = quarterIndex(direction);
    return i < 0 ? nullptr : arrows_[i];
}

bool RockerView::isArrowPressed(int64_t direction) const {
    const int i = quarterIndex(direction);
    return i >= 0 && pressed_[i];
}

void RockerView::reLayoutSubviewWithDirection(int64_t direction, int64_t action) {
    BasseQuarterView::reLayoutSubviewWithDirection(direction, action);
    // The touch handlers call this hook after sendLocationEvent, which is how that method still
    // sees the previous sector.
    setCurrentDirection(direction);
    const int i = quarterIndex(direction);
    if (i < 0) {
        const std::string text = platform::stringWithFormat("Incorrect KeyCode in rocker: %ld", direction);
        QLogError("%@", text);
        return;
    }
    pressed_[i] = action == 0;
    showPicture(*arrows_[i], pressed_[i] ? arrowPressedImages_[i] : arrowImages_[i],
                pressed_[i] ? kArrowPressedColor : kArrowColor);
}

void RockerView::reLayoutSubviewWithLocation(Point location, bool ended) {
    BasseQuarterView::reLayoutSubviewWithLocation(location, ended);
    if (ended) {
        ballOffset_ = {0, 0};
    } else {
        const Point q = convertPointInToBackgroundCircleWithPoint(location);
        const auto b = bounds();
        // The same clamp as for the events is used, so the ball agrees with the reported position.
        ballOffset_ = {q.x - b.size.width / 2, q.y - b.size.height / 2};
    }
    setNeedsLayout();
}

}  // namespace quendle
