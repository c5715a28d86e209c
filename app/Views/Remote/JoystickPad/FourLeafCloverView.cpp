/*
 * Shows four button pictures in a diamond and highlights the one whose sector is held. Touch
 * tracking stays in BasseQuarterView, which calls reLayoutSubviewWithDirection on presses and
 * releases; the pictures only display the result. Images, views, colours and pressed flags share
 * the index that quarterIndex returns, so the tables here must keep the order up, down, left,
 * right. Instances must come from make, since the constructor alone adds no pictures.
 */
#include "app/Views/Remote/JoystickPad/FourLeafCloverView.h"

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

namespace {
constexpr const char* kNames[4] = {"JoyStickPad_Y", "JoyStickPad_A", "JoyStickPad_X", "JoyStickPad_B"};
constexpr const char* kIds[4] = {"buttonY", "buttonA", "buttonX", "buttonB"};
const platform::ui::Color kColors[4] = {
    platform::ui::Color::rgba(0.95, 0.77, 0.18), platform::ui::Color::rgba(0.36, 0.75, 0.33),
    platform::ui::Color::rgba(0.27, 0.52, 0.93), platform::ui::Color::rgba(0.90, 0.30, 0.28)};
// A picture without a size counts as 44 by 44, so the diamond keeps its shape.
platform::ui::Size naturalSize(const platform::graphics::Image& image) {
    auto s = image.size();
    return s.width > 0 && s.height > 0 ? s : platform::ui::Size{44, 44};
}
}  // namespace

std::shared_ptr<FourLeafCloverView> FourLeafCloverView::make(const platform::ui::Rect& frame) {
    auto v = create<FourLeafCloverView>(frame);
    v->commonInit();
    return v;
}

FourLeafCloverView::FourLeafCloverView(const platform::ui::Rect& frame) : BasseQuarterView(frame) {}

void FourLeafCloverView::commonInit() {
    setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
    // Without the location bit, sendLocationEvent returns at once for this view.
    setStrategy(StrategyKeyAction);
    subContainerView_ = View::make();
    subContainerView_->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
    // Touches are meant for the pad itself, since sectors are worked out in its own coordinates.
    subContainerView_->setUserInteractionEnabled(false);
    addSubview(subContainerView_);
    for (int i = 0; i < 4; ++i) {
        images_[i] = imageNamed(kNames[i]);
        pressedImages_[i] = imageNamed(std::string(kNames[i]) + "_Pressed");
        imageViews_[i] = ImageView::make(images_[i]);
        imageViews_[i]->setAccessibilityIdentifier(kIds[i]);
        imageViews_[i]->setClipsToBounds(true);
        imageViews_[i]->setBackgroundColor(kColors[i].withAlpha(0.55));
        subContainerView_->addSubview(imageViews_[i]);
    }
    setNeedsLayout();
}

void FourLeafCloverView::layoutSubviews() {
    BasseQuarterView::layoutSubviews();
    const auto b = bounds();
    const auto x = naturalSize(images_[2]);
    // The left picture sets the spacing: at 44 by 44 the container is 134 points square, with the
    // left button at 0 to 44 and an equal right one at 90 to 134, which leaves 46 between them.
    const platform::ui::Size container{2 * x.width + 46, 2 * x.height + 46};
    subContainerView_->setFrame(
        {{b.size.width / 2 - container.width / 2, b.size.height / 2 - container.height / 2}, container});
    const auto y = naturalSize(images_[0]), a = naturalSize(images_[1]), bb = naturalSize(images_[3]);
    imageViews_[0]->setFrame({{container.width / 2 - y.width / 2, 0}, y});
    imageViews_[1]->setFrame({{container.width / 2 - a.width / 2, container.height - a.height}, a});
    imageViews_[2]->setFrame({{0, container.height / 2 - x.height / 2}, x});
    imageViews_[3]->setFrame({{container.width - bb.width, container.height / 2 - bb.height / 2}, bb});
    // Half the width as radius makes a square picture round: 22 for 44 points.
    for (int i = 0; i < 4; ++i)
        imageViews_[i]->layer()->setCornerRadius(imageViews_[i]->bounds().size.width / 2);
}

std::shared_ptr<ImageView> FourLeafCloverView::buttonImageView(int64_t direction) const {
    const int i = quarterIndex(direction);
    return i < 0 ? nullptr : imageViews_[i];
}

bool FourLeafCloverView::isButtonPressed(int64_t direction) const {
    const int i = quarterIndex(direction);
    return i >= 0 && pressed_[i];
}

void FourLeafCloverView::reLayoutSubviewWithDirection(int64_t direction, int64_t action) {
    BasseQuarterView::reLayoutSubviewWithDirection(direction, action);
    const int i = quarterIndex(direction);
    if (i < 0) return;
    // The base repeats action 0 on moves within a sector, which only sets the same look again.
    pressed_[i] = action == 0;
    imageViews_[i]->setImage(pressed_[i] ? pressedImages_[i] : images_[i]);
    imageViews_[i]->setBackgroundColor(kColors[i].withAlpha(pressed_[i] ? 1.0 : 0.55));
}

}  // namespace quendle
