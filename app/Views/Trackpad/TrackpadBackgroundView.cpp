/*
 * Builds a fixed view tree once, in make, and leaves later changes to two setters and one extra
 * constraint. The layout hangs on the guide picture: its size comes from the screen, and the logo
 * and caption block follows its vertical centre. The guide's own vertical centring has a lowered
 * priority, so it can give way when keepGuideAbove adds a limit.
 */
#include "app/Views/Trackpad/TrackpadBackgroundView.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;

std::shared_ptr<TrackpadBackgroundView> TrackpadBackgroundView::make(const Rect& frame) {
    auto view = View::create<TrackpadBackgroundView>(frame);
    view->setupDefaults();
    return view;
}

TrackpadBackgroundView::~TrackpadBackgroundView() {
    QLogInfoIn("-[TrackpadBackgroundView dealloc]", "%s", "");
}

void TrackpadBackgroundView::setupDefaults() {
    platform::ui::installViewLayout();
    setBackgroundColor(Color::clear());
    auto me = std::static_pointer_cast<View>(shared_from_this());

    container_ = View::make();
    container_->setTranslatesAutoresizingMaskIntoConstraints(false);
    container_->setBackgroundColor(Color::clear());
    // Turns touches away from the whole block, the caption included.
    container_->setUserInteractionEnabled(false);

    imageView_ = ImageView::make(Rect{});
    imageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    imageView_->setUserInteractionEnabled(false);
    imageView_->setContentMode(ContentMode::ScaleAspectFit);

    label_ = Label::make();
    label_->setTranslatesAutoresizingMaskIntoConstraints(false);
    label_->setBackgroundColor(Color::clear());
    label_->setTextColor(colorWithHex(0x767676, 0.5));
    label_->setTextAlignment(platform::graphics::TextAlignment::Center);
    label_->setFont(platform::graphics::Font::systemFont(16));

    // Loads TrackpadGuide0.png to TrackpadGuide15.png; the first also serves as the still picture.
    // At 1.6 s a cycle each frame shows for 0.1 s.
    std::vector<platform::graphics::Image> frames;
    for (unsigned long i = 0; i < 16; ++i)
        frames.push_back(imageNamed("TrackpadGuide" + std::to_string(i) + ".png"));
    guide_ = ImageView::make(frames.front());
    guide_->setTranslatesAutoresizingMaskIntoConstraints(false);
    guide_->setUserInteractionEnabled(false);
    guide_->setBackgroundColor(Color::clear());
    guide_->setAnimationImages(frames);
    guide_->setAnimationDuration(1.6);
    guide_->setAnimationRepeatCount(0);

    addSubview(container_);
    container_->addSubview(imageView_);
    container_->addSubview(label_);
    // Added after the container, so the guide is drawn in front of the logo and caption.
    addSubview(guide_);

    const Rect screen = Screen::mainScreen()->bounds();
    // Leaves 50 points on either side: a 375 by 667 screen gives a square of 275. The shorter side
    // is used so that the square fits both ways up.
    const double side = std::min(screen.size.width, screen.size.height) - 2 * 50;
    using A = LayoutAttribute;
    // The guide sits in the middle of the view where nothing below asks it up, and the block in the
    // middle of the guide.
    auto middle = equal(guide_, A::CenterY, me, A::CenterY);
    // At full priority this centring would conflict with the limit from keepGuideAbove whenever
    // the guide has to rise.
    middle->setPriority(layout_priority::defaultHigh);
    // The logo may be narrower than the container, while the caption is tied to both of its edges.
    // A 120-point logo over a 90-point text thus gives a 120-point block with the text centred in
    // it.
    addConstraints(*this, {
                              equal(container_, A::CenterX, me, A::CenterX),
                              equal(container_, A::CenterY, guide_, A::CenterY),
                              equal(imageView_, A::Top, container_, A::Top),
                              atLeast(imageView_, A::Left, container_, A::Left),
                              atLeast(container_, A::Right, imageView_, A::Right),
                              equal(label_, A::CenterX, imageView_, A::CenterX),
                              equal(label_, A::Left, container_, A::Left),
                              equal(label_, A::Right, container_, A::Right),
                              equal(label_, A::Top, imageView_, A::Bottom, 7),
                              equal(label_, A::Bottom, container_, A::Bottom),
                              equal(guide_, A::CenterX, me, A::CenterX),
                              middle,
                              equalToConstant(guide_, A::Width, side),
                              equalToConstant(guide_, A::Height, side),
                          });
}

void TrackpadBackgroundView::keepGuideAbove(const std::shared_ptr<View>& view, double gap) {
    if (!view) return;
    // An upper limit and not a fixed distance: with the view's top at 400 and a gap of 10, the
    // guide may end at 390 or higher up. Both views need a common ancestor by now. A further call
    // adds its limit to the earlier ones, which stay active.
    LayoutConstraint::activateConstraints({atLeast(view, LayoutAttribute::Top, guide_, LayoutAttribute::Bottom, gap)});
}

void TrackpadBackgroundView::setBackgroundImage(platform::graphics::Image image) {
    backgroundImage_ = std::move(image);
    // Reads the member, since the parameter has been moved from.
    imageView_->setImage(backgroundImage_);
}

void TrackpadBackgroundView::setBackgroundTitle(std::string title) {
    backgroundTitle_ = std::move(title);
    label_->setText(backgroundTitle_);
}

}  // namespace quendle
