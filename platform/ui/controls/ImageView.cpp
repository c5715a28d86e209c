/*
 * Keeps a still image, an optional highlighted image and a list of animation frames, and works out
 * which one is on show from the media clock. Setters for the still images push the current choice
 * to the layer through updateContents. The animation stores just a flag and a start time, from
 * which isAnimating, currentFrameIndex and displayedImage derive their answers on each call.
 */
#include "platform/ui/controls/ImageView.h"

#include <cmath>

#include "platform/core/Clock.h"
#include "platform/ui/DumpText.h"

namespace platform::ui {

std::shared_ptr<ImageView> ImageView::make(Image image) {
    auto v = create<ImageView>(Rect{});
    if (image) {
        Size s = image.size();
        v->setFrame({0, 0, s.width, s.height});
        v->setImage(std::move(image));
    }
    return v;
}

std::shared_ptr<ImageView> ImageView::make(const Rect& frame) { return create<ImageView>(frame); }

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void ImageView::updateContents() {
    // Highlighting without a highlighted image falls back to the normal one, so the view does not
    // go blank.
    const Image& shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    layer()->setContents(shown.isNull() ? nullptr : std::make_shared<const Image>(shown), shown.name());
    setNeedsDisplay();
}

void ImageView::setImage(Image image) {
    image_ = std::move(image);
    // An animated image value is timed from this moment, so setting an image starts it at its
    // beginning.
    imageShownAt_ = Clock::mediaTime();
    updateContents();
    invalidateIntrinsicContentSize();
}

void ImageView::setHighlightedImage(Image image) {
    highlightedImage_ = std::move(image);
    updateContents();
}

void ImageView::setHighlighted(bool on) {
    highlighted_ = on;
    updateContents();
}

void ImageView::setAnimationImages(std::vector<Image> images) {
    animationImages_ = std::move(images);
    // An empty list clears the flag, so frames set later do not play until startAnimating is
    // called again.
    if (animationImages_.empty()) animating_ = false;
}

double ImageView::animationDuration() const {
    // With no duration set, 15 images give 15 / 30 = 0.5 seconds for one pass.
    return animationDuration_ > 0 ? animationDuration_ : static_cast<double>(animationImages_.size()) / 30.0;
}

void ImageView::startAnimating() {
    if (animationImages_.empty()) return;
    animating_ = true;
    startedAt_ = Clock::mediaTime();
}

void ImageView::stopAnimating() { animating_ = false; }

double ImageView::elapsed() const { return Clock::mediaTime() - startedAt_; }

bool ImageView::isAnimating() const {
    if (!animating_ || animationImages_.empty()) return false;
    if (repeatCount_ == 0) return true;
    // Two repeats of a 0.5 second pass end at 1 second; animating_ itself stays set, and the
    // elapsed time gives the answer.
    return elapsed() < animationDuration() * static_cast<double>(repeatCount_);
}

int64_t ImageView::currentFrameIndex() const {
    if (!isAnimating()) return -1;
    double duration = animationDuration();
    auto count = static_cast<int64_t>(animationImages_.size());
    if (duration <= 0) return 0;
    double cycle = std::fmod(elapsed(), duration);
    // Ten images over 0.5 seconds, asked at 0.12: 0.12 / 0.5 * 10 = 2.4, so index 2. The tiny
    // addition keeps a product that rounds just below a whole number from showing the previous
    // frame; the min below keeps it from passing the last index.
    auto index = static_cast<int64_t>(std::floor(cycle / duration * static_cast<double>(count) + 1e-9));
    return std::min(index, count - 1);
}

Image ImageView::displayedImage() const {
    if (int64_t i = currentFrameIndex(); i >= 0) return animationImages_[static_cast<size_t>(i)];
    const Image& shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (shown.isAnimated() && window()) return shown.frameAt(Clock::mediaTime() - imageShownAt_);
    return shown;
}

Size ImageView::sizeThatFits(Size) const {
    // The first animation frame stands in for a missing image; the highlighted image has no say in
    // the size.
    Image shown = image_ ? image_ : (animationImages_.empty() ? Image{} : animationImages_.front());
    return shown ? shown.size() : Size{0, 0};
}

Size ImageView::intrinsicContentSize() const {
    if (!image_ && animationImages_.empty()) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
    return sizeThatFits({});
}

std::vector<std::string> ImageView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    detail::eraseAttribute(out, "noninteractive");  // the class default
    if (int64_t i = currentFrameIndex(); i >= 0) {
        const auto& frame = animationImages_[static_cast<size_t>(i)];
        // Dumps count frames from one, so index 0 of 10 reads "frame=1/10".
        out.push_back("animating frame=" + std::to_string(i + 1) + "/" +
                      std::to_string(animationImages_.size()) +
                      (frame.name().empty() ? "" : " (" + frame.name() + ")"));
    }
    if (highlighted_) out.push_back("highlighted");
    return out;
}

}  // namespace platform::ui
