/*
 * Implements the state changes, touch handling, sizing and debug text of six small widgets. The
 * slider notes a starting point in beginTracking and measures later moves against it, while the
 * switch and the page control act only in endTracking. Setting a value from code sends no event;
 * valueChanged is sent from the tracking callbacks alone. The numeric setters force their values
 * into range as they store them, so the geometry code need not check again. The dumpAttributes
 * overrides put their own state ahead of what the base class reports.
 */
#include "platform/ui/controls/SmallControls.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/DumpText.h"

namespace platform::ui {

// ==================================================================================== Slider

namespace {
constexpr double kThumbWidth = 31;  // the platform's thumb; the track runs between its centres
}

std::shared_ptr<Slider> Slider::make(const Rect& frame) { return create<Slider>(frame); }

Slider::Slider(const Rect& frame) : Control(frame) { setOpaque(false); }

// Needs min_ <= max_, which both limit setters restore before they call this.
float Slider::clamp(float v) const { return std::max(min_, std::min(v, max_)); }

void Slider::setValue(float value, bool) {
    // Without this check clamp would turn NaN into min_ and positive infinity into max_; instead
    // the old value stays.
    if (!std::isfinite(value)) return;
    value_ = clamp(value);
    setNeedsDisplay();
}

void Slider::setMinimumValue(float v) {
    if (!std::isfinite(v)) return;
    min_ = v;
    // A minimum above the maximum drags the maximum along: with 0..1, a minimum of 5 gives the
    // range 5..5 and the value becomes 5.
    if (max_ < min_) max_ = min_;
    value_ = clamp(value_);
}

void Slider::setMaximumValue(float v) {
    if (!std::isfinite(v)) return;
    max_ = v;
    if (min_ > max_) min_ = max_;
    value_ = clamp(value_);
}

// Falls back to the Normal image when the state has no entry or holds an empty image. The result
// can still be empty, so callers must test it, as trackWidth does.
Image Slider::lookup(const std::map<ControlState, Image>& table, ControlState state) {
    if (auto it = table.find(state); it != table.end() && it->second) return it->second;
    if (auto it = table.find(ControlState::Normal); it != table.end()) return it->second;
    return {};
}
Image Slider::thumbImageForState(ControlState s) const { return lookup(thumb_, s); }
Image Slider::minimumTrackImageForState(ControlState s) const { return lookup(minTrack_, s); }
Image Slider::maximumTrackImageForState(ControlState s) const { return lookup(maxTrack_, s); }

// The distance the thumb's centre can travel: the width less one thumb, since half a thumb stays
// free at each end. The floor of 1 keeps the division in continueTracking finite when the slider
// is narrower than its thumb.
double Slider::trackWidth() const {
    Image thumb = thumbImageForState(state());
    double w = thumb ? thumb.size().width : kThumbWidth;
    return std::max(1.0, bounds().width() - w);
}

double Slider::thumbCenterX() const {
    double span = max_ - min_;
    // An empty range (min equal to max) puts the thumb at the left end instead of dividing by
    // zero. For a width of 320, a 31 point thumb and a value of 0.5 in 0..1, the centre is 15.5 +
    // 0.5 * 289 = 160.
    double fraction = span > 0 ? (value_ - min_) / span : 0;
    return bounds().minX() + (bounds().width() - trackWidth()) / 2 + fraction * trackWidth();
}

bool Slider::beginTracking(const Touch& touch, const Event*) {
    touchStartX_ = touch.locationInView(std::static_pointer_cast<View>(shared_from_this())).x;
    valueAtTouch_ = valueBeforeTracking_ = value_;
    return true;
}

bool Slider::continueTracking(const Touch& touch, const Event* event) {
    double x = touch.locationInView(std::static_pointer_cast<View>(shared_from_this())).x;
    // Measured from the start of the touch, not from the previous move, so a finger that
    // overshoots an end must come back to the same place before the value moves again. On a 289
    // point track with 0..1, a move of 28.9 points adds 0.1.
    auto next = clamp(static_cast<float>(valueAtTouch_ + (x - touchStartX_) / trackWidth() * (max_ - min_)));
    if (next != value_) {
        value_ = next;
        setNeedsDisplay();
        if (continuous_) sendActionsForControlEvents(ControlEvents::ValueChanged, event);
    }
    return true;
}

void Slider::endTracking(const Touch*, const Event* event) {
    // The touch itself is not looked at, so a changed value is reported even when the touch is
    // null. A continuous slider has already sent its events during the moves.
    if (!continuous_ && value_ != valueBeforeTracking_)
        sendActionsForControlEvents(ControlEvents::ValueChanged, event);
}

Size Slider::sizeThatFits(Size size) const { return {std::max(size.width, kThumbWidth), 31}; }

std::vector<std::string> Slider::dumpAttributes() const {
    auto out = Control::dumpAttributes();
    out.insert(out.begin(), "value=" + detail::number(value_) + " (" + detail::number(min_) + ".." +
                                detail::number(max_) + ")");
    return out;
}

// ==================================================================================== Switch

std::shared_ptr<Switch> Switch::make(const Rect& frame) { return create<Switch>(frame); }

// Only the origin of the frame is used; the size is fixed.
Switch::Switch(const Rect& frame) : Control({frame.origin, {51, 31}}) { setOpaque(false); }

void Switch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::endTracking(const Touch* touch, const Event* event) {
    // A null touch, or one that ended outside the tracking area, leaves the switch as it was and
    // sends nothing.
    if (!touch) return;
    if (!pointInsideForTracking(touch->locationInView(std::static_pointer_cast<View>(shared_from_this()))))
        return;
    on_ = !on_;
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEvents::ValueChanged, event);
}

std::vector<std::string> Switch::dumpAttributes() const {
    auto out = Control::dumpAttributes();
    out.insert(out.begin(), on_ ? "on" : "off");
    return out;
}

// ==================================================================================== ProgressView

std::shared_ptr<ProgressView> ProgressView::make(ProgressViewStyle style) {
    return create<ProgressView>(style);
}

ProgressView::ProgressView(ProgressViewStyle style) : View(Rect{0, 0, 150, 2}), style_(style) {}

void ProgressView::setProgress(float progress, bool) {
    // Only NaN needs refusing; infinities are clamped to 0 or 1 below.
    if (std::isnan(progress)) return;
    progress_ = std::max(0.0f, std::min(progress, 1.0f));
    setNeedsDisplay();
}

Size ProgressView::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : 150, 2}; }

std::vector<std::string> ProgressView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    out.insert(out.begin(), "progress=" + detail::number(progress_));
    return out;
}

// ==================================================================================== PageControl

std::shared_ptr<PageControl> PageControl::make(const Rect& frame) { return create<PageControl>(frame); }

PageControl::PageControl(const Rect& frame) : Control(frame) { setOpaque(false); }

void PageControl::setNumberOfPages(int64_t n) {
    pages_ = std::max<int64_t>(0, n);
    // The inner min can give -1 when there are no pages, so the outer max must come last. Going
    // from 5 pages to 3 moves current_ from 4 to 2; going to 0 pages makes it 0.
    current_ = std::max<int64_t>(0, std::min(current_, pages_ - 1));
    updateHidden();
}

void PageControl::setCurrentPage(int64_t page) {
    current_ = std::max<int64_t>(0, std::min(page, pages_ - 1));
}

void PageControl::setHidesForSinglePage(bool on) {
    hidesForSinglePage_ = on;
    updateHidden();
}

void PageControl::updateHidden() {
    if (hidesForSinglePage_) setHidden(pages_ <= 1);
}

Size PageControl::sizeForNumberOfPages(int64_t pages) {
    // Without this case, zero pages would give a width of 0 * 7 - 1 * 9 = -9. Three pages give 21
    // + 18 = 39.
    if (pages <= 0) return {0, 37};
    return {static_cast<double>(pages) * 7 + static_cast<double>(pages - 1) * 9, 37};
}

void PageControl::endTracking(const Touch* touch, const Event* event) {
    if (!touch) return;
    Point p = touch->locationInView(std::static_pointer_cast<View>(shared_from_this()));
    if (!pointInsideForTracking(p)) return;
    int64_t before = current_;
    // setCurrentPage clamps the step, so a tap on the left half at the first page changes nothing
    // and the comparison below holds back the event.
    setCurrentPage(p.x >= bounds().midX() ? current_ + 1 : current_ - 1);
    if (current_ != before) sendActionsForControlEvents(ControlEvents::ValueChanged, event);
}

std::vector<std::string> PageControl::dumpAttributes() const {
    auto out = Control::dumpAttributes();
    out.insert(out.begin(),
               "page=" + std::to_string(pages_ ? current_ + 1 : 0) + "/" + std::to_string(pages_));
    return out;
}

// ==================================================================================== spinner

std::shared_ptr<ActivityIndicatorView> ActivityIndicatorView::make(ActivityIndicatorViewStyle style) {
    return create<ActivityIndicatorView>(style);
}

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style) : View(Rect{}), style_(style) {
    // Inside a constructor the virtual call resolves to this class's own sizeThatFits, which needs
    // style_ to be set already.
    Size s = sizeThatFits({});
    setFrame({0, 0, s.width, s.height});
    setHidden(true);
    setUserInteractionEnabled(false);
}

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle s) {
    style_ = s;
    invalidateIntrinsicContentSize();
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
    hidesWhenStopped_ = on;
    // While stopped, the change takes effect at once: turning it off shows the idle spinner,
    // turning it on hides it.
    if (!animating_) setHidden(on);
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
    return style_ == ActivityIndicatorViewStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

std::vector<std::string> ActivityIndicatorView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    detail::eraseAttribute(out, "noninteractive");
    out.insert(out.begin(), animating_ ? "spinning" : "stopped");
    return out;
}

// ==================================================================================== blur

std::shared_ptr<VisualEffectView> VisualEffectView::make(std::optional<BlurEffect> effect,
                                                         const Rect& frame) {
    auto v = create<VisualEffectView>(effect, frame);
    // Attached here and not in the constructor: shared_from_this works only once a shared_ptr owns
    // the view.
    v->addSubview(v->content_);
    return v;
}

VisualEffectView::VisualEffectView(std::optional<BlurEffect> effect, const Rect& frame)
    : View(frame), effect_(effect), content_(View::make({0, 0, frame.size.width, frame.size.height})) {
    content_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
}

void VisualEffectView::layoutSubviews() {
    View::layoutSubviews();
    content_->setFrame(bounds());
}

std::vector<std::string> VisualEffectView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    if (effect_) {
        // Indexed by the enum's value, so the order must match BlurEffectStyle.
        static const char* names[] = {"extraLight", "light", "dark"};
        out.insert(out.begin(), std::string("blur=") + names[static_cast<int>(effect_->style)]);
    }
    return out;
}

}  // namespace platform::ui
