/*
 * Shows a small blurred panel with an open ring that turns until it is stopped. Loading the view
 * builds the panel, the ring's container and the arc layer, and starts the animation at once.
 * startAnimation and stopAnimation then only show or hide these views and add or remove the
 * rotation, so both need the view to have been loaded first.
 */
#include "app/Views/Shared/ProgressHUDViewController.h"

#include <cmath>
#include <limits>

#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using platform::graphics::Color;
using platform::graphics::Point;
using platform::ui::BezierPath;
using platform::ui::View;
using A = platform::ui::LayoutAttribute;

namespace {
constexpr double kPi = 3.14159265358979323846;

// Centres the view in its superview at a fixed size (constraints added to the superview).
void constrainCentrallyToSuperview(View& view, double width, double height) {
    auto superview = view.superview();
    // Without a superview nothing is constrained, so addSubview has to come before this call.
    if (!superview) return;
    auto me = std::static_pointer_cast<View>(view.shared_from_this());
    using platform::ui::LayoutRelation;
    auto eq = [](auto a, A aa, auto b, A ba, double c) {
        return platform::ui::makeConstraint(a, aa, LayoutRelation::Equal, b, ba, 1, c);
    };
    platform::ui::addConstraints(*superview, {eq(me, A::CenterX, superview, A::CenterX, 0),
                                              eq(me, A::CenterY, superview, A::CenterY, 0),
                                              eq(me, A::Width, nullptr, A::NotAnAttribute, width),
                                              eq(me, A::Height, nullptr, A::NotAnAttribute, height)});
}
}  // namespace

// Approximates a circular arc with cubic Bézier curves, each covering at most a quarter turn to
// keep the error small. Angles are in radians and grow clockwise on screen, as y points down.
BezierPath arcPath(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    double sweep = endAngle - startAngle;
    // Whole turns are added until the sweep has the requested direction: clockwise from 90 to 0
    // degrees starts as -90 and becomes 270. The next line does the reverse for anticlockwise
    // arcs.
    if (clockwise && sweep < 0) sweep += 2 * kPi * std::ceil(-sweep / (2 * kPi));
    if (!clockwise && sweep > 0) sweep -= 2 * kPi * std::ceil(sweep / (2 * kPi));
    auto at = [&](double a) { return Point{center.x + radius * std::cos(a), center.y + radius * std::sin(a)}; };
    BezierPath path;
    path.moveTo(at(startAngle));
    // The small subtraction keeps rounding noise from adding a piece to an exact multiple of 90
    // degrees; the minimum of 1 covers an empty sweep.
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    double step = sweep / pieces;
    // Length of the control handles relative to the radius. Each handle lies along the tangent at
    // its end point, so neighbouring pieces join without a corner.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        double a0 = startAngle + i * step, a1 = a0 + step;
        Point p0 = at(a0), p1 = at(a1);
        Point c1{p0.x - k * radius * std::sin(a0), p0.y + k * radius * std::cos(a0)};
        Point c2{p1.x + k * radius * std::sin(a1), p1.y - k * radius * std::cos(a1)};
        path.curveTo(p1, c1, c2);
    }
    return path;
}

std::shared_ptr<ProgressHUDViewController> ProgressHUDViewController::make() {
    platform::ui::installViewLayout();
    return std::make_shared<ProgressHUDViewController>();
}

void ProgressHUDViewController::viewDidLoad() {
    view()->setBackgroundColor(Color::clear());
    setUpDefaults();
}

void ProgressHUDViewController::setUpDefaults() {
    contentView_ = platform::ui::VisualEffectView::make(platform::ui::BlurEffect{platform::ui::BlurEffectStyle::ExtraLight});
    contentView_->setBackgroundColor(Color::clear());
    // The corner radius shows only together with the clipping set next.
    contentView_->layer()->setCornerRadius(4);
    contentView_->setClipsToBounds(true);
    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(contentView_);
    constrainCentrallyToSuperview(*contentView_, 80, 80);

    progressContainerView_ = View::make();
    progressContainerView_->setBackgroundColor(Color::clear());
    progressContainerView_->layer()->setCornerRadius(20);
    progressContainerView_->setClipsToBounds(true);
    progressContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView_->contentView()->addSubview(progressContainerView_);
    constrainCentrallyToSuperview(*progressContainerView_, 40, 40);

    circle_ = platform::ui::ShapeLayer::make();
    // The sweep is 320 degrees, leaving a 40-degree gap that makes the turning visible; arcPath
    // splits it into four pieces of 80. With radius 19 and line width 1 the stroke reaches 19.5
    // from the centre, inside the 40-point container's clipping circle of 20.
    circle_->setPath(arcPath({20, 20}, 19, -45 * kPi / 180, 275 * kPi / 180, true));
    circle_->setStrokeColor(Color::white(1.0 / 3.0));
    circle_->setFillColor(Color::clear());
    circle_->setLineWidth(1);
    progressContainerView_->layer()->addSublayer(circle_);
    startAnimation();
}

void ProgressHUDViewController::startAnimation() {
    ++starts_;
    // Showing the views inside this block makes them appear at once, without a fade.
    View::performWithoutAnimation([this] {
        view()->setHidden(false);
        contentView_->setHidden(false);
        progressContainerView_->setHidden(false);
    });
    // A full turn a second, for ever; each turn ends where the next begins, so the turns add up.
    auto rotation = platform::ui::BasicAnimation::make("transform.rotation.z");
    rotation->toValue = 2 * kPi;
    rotation->setDuration(1);
    rotation->setRepeatCount(std::numeric_limits<double>::infinity());
    progressContainerView_->layer()->addAnimation(rotation, kRotationAnimationKey);
}

void ProgressHUDViewController::stopAnimation() {
    View::performWithoutAnimation([this] {
        // The rotation repeats for ever, so it must be removed explicitly; startAnimation adds a
        // new one.
        progressContainerView_->layer()->removeAllAnimations();
        view()->setHidden(true);
        contentView_->setHidden(true);
        progressContainerView_->setHidden(true);
    });
}

}  // namespace quendle
