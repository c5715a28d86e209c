/*
 * Lets the user pan and zoom a picture behind a square outline, cuts out what lies in the square
 * and hands it to the delegate as a new head picture. Select disables itself and starts a short
 * timer, whose handler checks the network, cuts the picture and stores the upload's sequence
 * number; the reply later arrives through setUserHeadPicResponse, which shows a notice. When the
 * notice goes, isCancelled_ decides whether the delegate is told to end the editor. Choosing and
 * notices share one timer slot, so starting either drops the other. Picture and nickname may be
 * set before the view loads.
 */
#include "sdk/lumo/KavrinOpenApi/SetHeadImageViewController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/core/Clock.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageOps.h"
#include "platform/graphics/NamedImages.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "sdk/lumo/KavrinOpenApi/APIBase.h"
#include "sdk/lumo/KavrinOpenApi/HeadImageGeometry.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/UINotifyView.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace g = platform::graphics;
using g::Color;
using g::Point;
using g::Rect;
using g::Size;
using platform::ui::BarButton;
using platform::ui::BarButtonItem;
using platform::ui::View;

namespace {

constexpr double kToolbarHeight = 55;
constexpr double kButtonWidth = 60;
constexpr double kSpinnerY = 240;
constexpr double kChoiceDelay = 0.01;
// Longer than kNoticeHold, so the timer that removes a notice fires after the hold time: 1.1 s
// against 1.0 s.
constexpr double kNoticeSeconds = 1.1;
constexpr double kNoticeHold = 1.0;
constexpr double kNoticeFade = 0.5;

double now() { return platform::Clock::now().secondsSince1970; }

// The toolbar in the lower band: cancel at the left, select at the right (a flexible space
// between them), the hint in the middle. The buttons are made again whenever an item changes.
class EditorToolbar : public View {
public:
    explicit EditorToolbar(const Rect& frame) : View(frame) {}
    // Both items may be null; a null item simply gets no button. The bar keeps the items, so a
    // later refresh can build the buttons again from their current state.
    void setItems(std::shared_ptr<BarButtonItem> left, std::shared_ptr<BarButtonItem> right) {
        left_ = std::move(left);
        right_ = std::move(right);
        refresh();
    }
    // A button takes its title and enabled state from its item when it is made. After setTitle or
    // setEnabled on an item, this has to run before the change shows.
    void refresh() {
        for (auto* button : {&leftView_, &rightView_})
            if (*button) (*button)->removeFromSuperview();
        leftView_ = left_ ? makeButton(left_) : nullptr;
        rightView_ = right_ ? makeButton(right_) : nullptr;
        placeButtons();  // at once: the bar's size never changes, and a new button has no frame yet
    }
    void layoutSubviews() override {
        placeButtons();
        View::layoutSubviews();
    }

private:
    // Centres both buttons vertically and pins them to the side margins. The unqualified
    // kToolbarHeight is this bar's own 55, while the qualified one is the platform's button
    // height. In a bar 320 wide, the right button starts at 320 - 6 - 60 = 254.
    void placeButtons() {
        const Size size = bounds().size;
        const double y = (size.height - platform::ui::kToolbarHeight) / 2;
        if (leftView_) leftView_->setFrame({kMargin, y, kButtonWidth, platform::ui::kToolbarHeight});
        if (rightView_)
            rightView_->setFrame({size.width - kMargin - kButtonWidth, y, kButtonWidth, platform::ui::kToolbarHeight});
    }
    static constexpr double kMargin = 6;
    std::shared_ptr<BarButton> makeButton(const std::shared_ptr<BarButtonItem>& item) {
        auto button = BarButton::make(item, item->title());
        button->setEnabled(item->isEnabled());
        addSubview(button);
        return button;
    }
    std::shared_ptr<BarButtonItem> left_, right_;
    std::shared_ptr<BarButton> leftView_, rightView_;
};

// A small stand-in picture for a resource the bundle does not hold.
g::Image drawnResource(const std::string& name) {
    // Only two names have a drawing of their own: "lumoicon" gives a 36 by 40 badge and "success"
    // a green disc with a tick. Any other name, "error" included, gives a red disc with a cross.
    const bool icon = name == "lumoicon";
    const Size size = icon ? Size{36, 40} : Size{40, 40};
    auto context = g::Context::make(size, 1.0);
    if (!context) return {};
    const Rect box{2, 2, size.width - 4, size.height - 4};
    g::Path mark;
    if (icon) {
        context->setFillColor(Color::rgba(0.16, 0.55, 0.93, 1));
        context->fillPath(g::Path::roundedRect(box, 8));
        context->setFillColor(Color::whiteColor());
        context->fillEllipse({size.width / 2 - 8, size.height / 2 - 10, 16, 16});
        context->fillRect({size.width / 2 - 10, size.height / 2 + 7, 20, 4});
        return context->finish();
    }
    const bool success = name == "success";
    context->setFillColor(success ? Color::rgba(0.2, 0.7, 0.3, 1) : Color::rgba(0.85, 0.25, 0.2, 1));
    context->fillEllipse(box);
    if (success) {
        mark.moveTo({11, 21}).lineTo({18, 28}).lineTo({30, 13});
    } else {
        mark.moveTo({13, 13}).lineTo({27, 27});
        mark.moveTo({27, 13}).lineTo({13, 27});
    }
    context->setStrokeColor(Color::whiteColor());
    context->setLineWidth(4);
    context->strokePath(mark);
    return context->finish();
}

}  // namespace

// ============================================================================ outline

void DestRectView::drawContent(g::Context& context, const Rect& bounds) const {
    // The stroke follows the view's own edge, and viewDidLoad gives the view the frame of the
    // square between the two bands.
    context.setStrokeColor(Color::whiteColor());
    context.setLineWidth(1.0);
    context.strokeRect({0, 0, bounds.size.width, bounds.size.height});
}

// ============================================================================ pictures

g::Image SetHeadImageViewController::resourceImage(const std::string& name) {
    // The bundle's file wins when it loads. A missing bundle or picture falls through to the drawn
    // one, so a wrong name shows up as the red cross and not as an error.
    if (auto bundle = platform::Bundle::mainBundle()) {
        auto image = g::loadNamedImage(bundle->resourcePath() + "/KavrinOpenApi_IOS_Bundle.bundle", name,
                                       platform::ui::Screen::mainScreen()->scale());
        if (!image.isNull()) return image;
    }
    return drawnResource(name);
}


g::Image SetHeadImageViewController::imageWithImage(const g::Image& image, Size size) {
    // Shrinking (the size cap, the cut brought to 640) averages the pixels each output pixel
    // covers, without a drawing context; a bitmap of a fractional size has the next whole pixel, as
    // a drawing context would. Enlarging is drawn.
    const double w = std::ceil(size.width - 1e-9), h = std::ceil(size.height - 1e-9);
    // The 1e-9 taken off before rounding up absorbs floating-point noise: 640.0000000001 stays
    // 640, while 100.4 becomes 101. A side below 1, above 1e9 or not a number becomes 0, which
    // keeps the cast to int in range and rules out the shrinking path.
    const int width = w >= 1 && w <= 1e9 ? static_cast<int>(w) : 0, height = h >= 1 && h <= 1e9 ? static_cast<int>(h) : 0;
    // Taken only when neither side grows and the pixels are RGBA. A picture that shrinks in one
    // direction and grows in the other is drawn below, as is one whose shrinking yields no bitmap.
    if (auto pixels = g::uprightPixels(image); pixels && pixels->format() == g::PixelFormat::Rgba && width > 0 &&
                                               height > 0 && width <= pixels->width() && height <= pixels->height())
        if (auto out = g::shrinkBitmap(*pixels, width, height)) return g::Image(std::move(*out), 1.0);
    auto context = g::Context::make(size, 1.0);
    if (!context || image.isNull()) return {};
    context->setInterpolation(g::InterpolationQuality::Default);
    context->drawImage(image, {{0, 0}, size});
    return context->finish();
}

// The rectangle is in pixels of the upright bitmap, and the result has scale 1, so its size in
// points equals its size in pixels. An unreadable picture, another pixel format or a rectangle
// wholly outside gives a null image.
g::Image SetHeadImageViewController::getSubImage(const g::Image& image, const Rect& rect) {
    auto pixels = g::uprightPixels(image);
    if (!pixels || pixels->format() != g::PixelFormat::Rgba) return {};
    // Outwards to whole pixels, then clipped to the bitmap.
    const double x0 = std::max(0.0, std::floor(rect.origin.x));
    const double y0 = std::max(0.0, std::floor(rect.origin.y));
    // Rounding outwards can add a pixel to a side: an x of 10.4 with width 100 covers pixels 10 up
    // to 111, which is 101 wide. On a bitmap 105 wide the right edge is clipped to 105, leaving
    // 95.
    const double x1 = std::min<double>(pixels->width(), std::ceil(rect.origin.x + rect.size.width));
    const double y1 = std::min<double>(pixels->height(), std::ceil(rect.origin.y + rect.size.height));
    if (!(x1 > x0 && y1 > y0)) return {};
    const int x = static_cast<int>(x0), y = static_cast<int>(y0);
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    auto out = g::Bitmap::makeForOverwrite(w, h, g::PixelFormat::Rgba);
    if (!out) return {};
    // The bitmap is created without clearing, so each of its rows must be written in full. The
    // factor 4 is the byte size of an RGBA pixel and relies on the format check above.
    for (int row = 0; row < h; ++row)
        std::memcpy(out->row(row), pixels->row(y + row) + static_cast<size_t>(x) * 4, static_cast<size_t>(w) * 4);
    return g::Image(std::move(*out), 1.0);
}

// With scaleTo640 the cut is brought to a square of headimage::kMaxCutSide whatever its own
// proportions. A null cut is passed on unscaled.
g::Image SetHeadImageViewController::cutPicture(const g::Image& picture, const Rect& rect, bool scaleTo640) {
    g::Image cut = getSubImage(picture, rect);
    if (scaleTo640 && !cut.isNull()) cut = imageWithImage(cut, {headimage::kMaxCutSide, headimage::kMaxCutSide});
    return cut;
}

// ============================================================================ controller

std::shared_ptr<SetHeadImageViewController> SetHeadImageViewController::make() {
    return std::make_shared<SetHeadImageViewController>();
}

SetHeadImageViewController::SetHeadImageViewController() = default;

SetHeadImageViewController::~SetHeadImageViewController() {
    // The timer and the notification centre may outlive the editor, so both registrations are
    // withdrawn here. Their callbacks hold weak pointers as well and do nothing once the editor is
    // gone.
    seq_ = -1;
    if (timer_) timer_->invalidate();
    if (activeObserver_) platform::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
}

// Portrait only, which matches the layout in viewDidLoad: it takes the shorter screen side as the
// width and does not lay out again on rotation.
unsigned SetHeadImageViewController::supportedInterfaceOrientations() const {
    return platform::ui::InterfaceOrientationMaskPortrait;
}

void SetHeadImageViewController::loadView() { ViewController::loadView(); }

void SetHeadImageViewController::viewDidLoad() {
    seq_ = -1;
    auto app = platform::ui::Application::shared();
    // Kept so that viewWillDisappear can put the status bar back as the previous screen had it; it
    // must be read before the bar is hidden on the next line.
    lastControllerStatusBarHidden_ = app && app->isStatusBarHidden();
    if (app) app->setStatusBarHidden(true, false);
    ViewController::viewDidLoad();

    auto self = std::static_pointer_cast<SetHeadImageViewController>(shared_from_this());
    auto root = view();
    const Rect screen = platform::ui::Screen::mainScreen()->bounds();
    const double W = std::min(screen.size.width, screen.size.height);
    const double H = std::max(screen.size.width, screen.size.height);
    screenWidth_ = W;
    band_ = headimage::bandHeight(screen.size);
    const double B = band_;

    // The scroll view fills the whole screen and the translucent bands lie over it. The picture
    // therefore stays visible under them, but only the W by W square between them is cut.
    scrollView_ = platform::ui::ScrollView::make({0, 0, W, H});
    scrollView_->setBackgroundColor(Color::black());
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDelegate(std::static_pointer_cast<platform::ui::ScrollViewDelegate>(self));
    root->addSubview(scrollView_);

    headImage_ = platform::ui::ImageView::make(Rect{0, 0, W, H});
    headImage_->setBackgroundColor(Color::clear());
    // Shows a picture that setImage stored before the view existed. With none stored it does
    // nothing, and setImage does the fitting later.
    resetImage();
    scrollView_->addSubview(headImage_);

    const Color bandColor = Color::black().withAlpha(0.6);
    topView_ = View::make({0, 0, W, B});
    topView_->setBackgroundColor(bandColor);
    bottomView_ = View::make({0, W + B, W, B});
    bottomView_->setBackgroundColor(bandColor);
    root->addSubview(topView_);
    root->addSubview(bottomView_);

    destRectView_ = View::create<DestRectView>(Rect{0, B, W, W});
    destRectView_->setBackgroundColor(Color::clear());
    // The outline covers the square where the user drags and pinches, so it must let touches
    // through to the scroll view.
    destRectView_->setUserInteractionEnabled(false);
    root->addSubview(destRectView_);

    // The frame is in the lower band's coordinates, so the bar sits on the bottom edge of the
    // screen side of that band.
    auto toolbar = View::create<EditorToolbar>(Rect{0, B - kToolbarHeight, W, kToolbarHeight});
    toolbar->setBackgroundColor(Color::black().withAlpha(0.5));  // black, translucent
    toolbar->setTintColor(Color::whiteColor());
    toolbar_ = toolbar;
    bottomView_->addSubview(toolbar_);

    nickLabel_ = platform::ui::Label::make({0, 25, W, B / 2});
    nickLabel_->setNumberOfLines(1);
    nickLabel_->setFont(g::Font::systemFont(18));
    nickLabel_->setText(nick_.value_or(""));
    nickLabel_->setTextColor(Color::whiteColor());
    nickLabel_->setTextAlignment(g::TextAlignment::Center);
    nickLabel_->setBackgroundColor(Color::clear());
    // The band starts at (0, 0) in the root view, so its centre in the root's coordinates is also
    // the centre in its own. That is why it can serve for a subview here and for the icon below.
    nickLabel_->setCenter(topView_->center());
    topView_->addSubview(nickLabel_);

    lumoImage_ = platform::ui::ImageView::make(Rect{30, 20, 18, 20});
    lumoImage_->setImage(resourceImage("lumoicon"));
    lumoImage_->setCenter(topView_->center());
    topView_->addSubview(lumoImage_);

    // The editor owns the bar items and the observer, and their handlers refer back to it. A
    // strong pointer in a handler would form a cycle and keep the editor alive.
    std::weak_ptr<SetHeadImageViewController> weak = self;
    cancelBtn_ = BarButtonItem::make(
        kCancelTitle,
        [weak](BarButtonItem&) {
            if (auto editor = weak.lock()) editor->cancelBtnClick();
        },
        platform::ui::BarButtonItemStyle::Done);
    selectBtn_ = BarButtonItem::make(
        kSelectTitle,
        [weak](BarButtonItem&) {
            if (auto editor = weak.lock()) editor->selectBtnClick();
        },
        platform::ui::BarButtonItemStyle::Done);
    toolbar->setItems(cancelBtn_, selectBtn_);

    const Size bar = toolbar_->bounds().size;
    lable_ = platform::ui::Label::make({(bar.width - 90) / 2, (bar.height - 30) / 2, 90, 30}, kHint);
    lable_->setFont(g::Font::systemFont(14));
    lable_->setNumberOfLines(1);
    lable_->setTextColor(Color::whiteColor());
    lable_->setBackgroundColor(Color::clear());
    lable_->setTextAlignment(g::TextAlignment::Center);
    toolbar_->addSubview(lable_);

    isSetUserPic_ = false;
    // If the view is loaded again, the earlier observer has to go first; otherwise one activation
    // of the application would run onClickApp twice.
    if (activeObserver_) platform::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
    activeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ui::kApplicationDidBecomeActiveNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto editor = weak.lock()) editor->onClickApp();
        });
    // Start of the time span that reportTimed sends.
    enterTime_ = now();
    startSpinner();
}

void SetHeadImageViewController::viewWillDisappear(bool animated) {
    if (auto app = platform::ui::Application::shared()) app->setStatusBarHidden(lastControllerStatusBarHidden_, false);
    ViewController::viewWillDisappear(animated);
}

void SetHeadImageViewController::viewDidUnload() {
    if (activeObserver_) platform::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
    activeObserver_.reset();
    isSetUserPic_ = false;
}

// Replaces the spinner instead of reusing it, so at most one is on screen. It runs over the
// picture both while the picture is awaited and while an upload is under way.
void SetHeadImageViewController::startSpinner() {
    if (activityView_) activityView_->removeFromSuperview();
    activityView_ = platform::ui::ActivityIndicatorView::make(platform::ui::ActivityIndicatorViewStyle::WhiteLarge);
    auto root = view();
    activityView_->setCenter({root->center().x, kSpinnerY});
    root->addSubview(activityView_);
    activityView_->startAnimating();
}

void SetHeadImageViewController::stopSpinner() {
    if (activityView_) activityView_->stopAnimating();
}

// ---------------------------------------------------------------- picture and nickname

void SetHeadImageViewController::setImage(const Image& image) {
    // A null image is ignored: the current picture and the spinner stay as they are.
    if (image.isNull()) return;
    const Size size = image.size();
    const Size capped = headimage::cappedSize(size);
    // Only a picture over the size cap is redrawn. Everything later, the fitting and both cuts,
    // works on this stored picture and not on the one passed in.
    image_ = capped == size ? image : imageWithImage(image, capped);
    resetImage();
    if (activityView_) {
        activityView_->stopAnimating();
        activityView_->removeFromSuperview();
        activityView_.reset();
    }
}

// Does nothing until both the picture and the views exist, so setImage and viewDidLoad can come in
// either order; whichever is second does the fitting. It also discards the user's pan and zoom.
void SetHeadImageViewController::resetImage() {
    if (!image_ || !headImage_ || !scrollView_) return;
    const Size picture = image_->size();
    const headimage::Fitting fit = headimage::fit(picture, band_);
    headImage_->setImage(*image_);
    headImage_->setTransform(g::AffineTransform::identity());
    headImage_->setFrame({0, 0, picture.width, picture.height});
    // The limits go in before the scale, and the scale before content size, inset and offset, so
    // the fitted values are the last ones written and a change of zoom cannot disturb them.
    scrollView_->setMinimumZoomScale(fit.minZoom);
    scrollView_->setMaximumZoomScale(fit.maxZoom);
    scrollView_->setZoomScale(fit.minZoom);
    scrollView_->setContentSize(fit.contentSize);
    scrollView_->setContentInset(fit.contentInset);
    scrollView_->setContentOffset(fit.contentOffset);
}

// Before the view is loaded only the shortened name is kept, and viewDidLoad puts it in the label.
// Afterwards the icon and the text are also placed side by side as one group.
void SetHeadImageViewController::setNick(const std::optional<std::string>& nick) {
    nick_ = headimage::truncateWithDot(headimage::kNickLimit, nick);
    if (!nickLabel_ || !lumoImage_) return;
    nickLabel_->setText(nick_.value_or(""));
    // Measured with no limit on width, so the result is the full width of the single line.
    const Size text = nickLabel_->sizeThatFits({FLT_MAX, nickLabel_->frame().size.height});
    const Size icon = lumoImage_->frame().size;
    const double x = headimage::nickOriginX(screenWidth_, text.width, icon.width);
    lumoImage_->setFrame({x, 25, icon.width, icon.height});
    // The text begins 3.5 points right of the icon: with x at 100 and an icon 18 wide, it starts
    // at 121.5.
    nickLabel_->setFrame({x + icon.width + 3.5, 25, text.width, text.height});
}

// Takes only a non-empty string under "nick". Anything else answers false and leaves the shown
// name alone, so an empty name cannot clear it this way.
std::optional<bool> SetHeadImageViewController::setViewControllerData(const platform::Value::Dictionary& data) {
    auto it = data.find("nick");
    if (it == data.end() || !it->second.isString() || it->second.stringIf()->empty()) return false;
    setNick(*it->second.stringIf());
    return true;
}

std::optional<bool> SetHeadImageViewController::setViewControllerResponse(const std::shared_ptr<APIResponse>& response) {
    if (!response) return false;
    setUserHeadPicResponse(response);
    return true;
}

// ---------------------------------------------------------------- scroll view

std::shared_ptr<View> SetHeadImageViewController::viewForZoomingInScrollView(platform::ui::ScrollView&) {
    return headImage_;
}

void SetHeadImageViewController::scrollViewWillBeginDragging(platform::ui::ScrollView&) { report("10654"); }

// ---------------------------------------------------------------- reports and timers

void SetHeadImageViewController::report(const char* action) {
    VQDataReport::reportData(0, std::string(action), appId_, std::nullopt);
}

// Sends the seconds between entering and the last click, so clickTime_ must be set first, as both
// callers do. Entering at 100.0 and clicking at 112.5 reports 12.5.
void SetHeadImageViewController::reportTimed(const char* action) {
    VQDataReport::reportDataWithTime(0, std::string(action), appId_, clickTime_ - enterTime_, std::nullopt);
}

void SetHeadImageViewController::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// One slot serves the choice delay and the notice. A timer already replaced may still fire, so the
// callback runs the method only when the fired timer is the one in the slot.
void SetHeadImageViewController::replaceTimer(double seconds, void (SetHeadImageViewController::*method)()) {
    stopTimer();
    std::weak_ptr<SetHeadImageViewController> weak =
        std::static_pointer_cast<SetHeadImageViewController>(shared_from_this());
    timer_ = platform::Timer::scheduled(seconds, false, [weak, method](platform::Timer& fired) {
        auto editor = weak.lock();
        if (!editor || editor->timer_.get() != &fired) return;
        ((*editor).*method)();
    });
}

void SetHeadImageViewController::refreshToolbar() {
    if (auto bar = std::dynamic_pointer_cast<EditorToolbar>(toolbar_)) bar->refresh();
}

// ---------------------------------------------------------------- choosing

void SetHeadImageViewController::selectBtnClick() {
    if (!selectBtn_) return;
    selectBtn_->setEnabled(false);
    refreshToolbar();
    clickTime_ = now();
    // The title doubles as state: once a failure has set it to retry, nothing changes it back
    // until the view is loaded again, so later presses report 10657 and not the timed 10655.
    if (selectBtn_->title() == kRetryTitle)
        report("10657");
    else
        reportTimed("10655");
    // The cutting and the upload start from the timer, after this handler has returned, which lets
    // the disabled button be drawn first.
    replaceTimer(kChoiceDelay, &SetHeadImageViewController::onTimer);
}

// Clears the animating flag as well as the view, because showNotify returns early for a notice
// that is still animating. The object itself is kept for reuse.
void SetHeadImageViewController::takeNoticeOff() {
    if (!notify_) return;
    notify_->setIsAnimating(false);
    notify_->removeFromSuperview();
}

void SetHeadImageViewController::onTimer() {
    stopTimer();
    // Marks a choice in progress. If the application becomes active while this is set, onClickApp
    // sends the choice again.
    isSetUserPic_ = true;
    auto host = VQOSDKReachability::reachabilityWithHostName(LumoSettings::current().portalHost);
    if (host->currentReachabilityStatus() == VQNetworkStatus::NotReachable) {
        selectBtn_->setEnabled(true);
        // With isCancelled_ false, removing the notice leaves the editor open, so the user can
        // press retry.
        isCancelled_ = false;
        isSetUserPic_ = false;
        selectBtn_->setTitle(kRetryTitle);
        refreshToolbar();
        takeNoticeOff();
        showNotify(resourceImage("error"), std::string(kNetworkText));
        return;
    }
    if (!image_) return;
    // The cut follows from the current zoom, scroll offset and band height, so it is whatever
    // stands inside the outline at this moment.
    const headimage::Cut cut = headimage::cutAt(static_cast<float>(scrollView_->zoomScale()),
                                                scrollView_->contentOffset(), band_);
    const Image picture = cutPicture(*image_, cut.rect, cut.scaleTo640);
    auto delegate = delegate_.lock();
    auto self = std::static_pointer_cast<SetHeadImageViewController>(shared_from_this());
    if (!fileName_ || fileName_->empty()) fileName_ = std::string(kDefaultFileName);
    // Three answers are told apart: nothing means the delegate does not take the picture, -1 means
    // the request was not started, and any other number is kept in seq_ for didCancelled.
    std::optional<int32_t> seq = delegate ? delegate->didFinishedSetUserLocalPic(*this, picture, *fileName_) : std::nullopt;
    if (!seq) return;  // the delegate takes no upload: select stays disabled
    seq_ = *seq;
    if (seq_ == -1) {
        // A second try with a fixed square of the picture.
        const headimage::Cut fallback = headimage::fallbackCut(image_->size());
        const Image second = cutPicture(*image_, fallback.rect, fallback.scaleTo640);
        if (auto again = delegate->didFinishedSetUserLocalPic(*this, second, *fileName_)) seq_ = *again;
        // Also reached when the second call answers nothing, since seq_ is then still -1. Select
        // is enabled again and no notice is shown.
        if (seq_ == -1) {
            selectBtn_->setEnabled(true);
            refreshToolbar();
            return;
        }
    }
    startSpinner();
}

// ---------------------------------------------------------------- the reply and notices

void SetHeadImageViewController::setUserHeadPicResponse(const std::shared_ptr<APIResponse>& response) {
    if (selectBtn_) selectBtn_->setEnabled(true);
    // The upload is over, so its number is dropped before any notice appears; a didCancelled that
    // follows then carries -1.
    seq_ = -1;
    isSetUserPic_ = false;
    isCancelled_ = true;
    stopSpinner();
    refreshToolbar();
    // A null reply only resets the state and the button. It can come from a direct caller, as
    // setViewControllerResponse turns null away.
    if (!response) return;
    const headimage::ReplyOutcome outcome = headimage::replyOutcome(*response);
    // Decides what happens when the notice goes: a closing outcome makes removeNotifyView call
    // didCancelled, any other leaves the editor open.
    isCancelled_ = outcome.closes;
    if (outcome.retry && selectBtn_) {
        selectBtn_->setTitle(kRetryTitle);
        refreshToolbar();
    }
    if (outcome.report) report(outcome.report->c_str());
    takeNoticeOff();
    showNotify(outcome.picture ? std::optional<Image>(resourceImage(*outcome.picture)) : std::nullopt, outcome.text);
}

void SetHeadImageViewController::showNotify(const std::optional<Image>& picture, const std::optional<std::string>& text) {
    auto root = view();
    // An existing notice is reused and changes its picture and text even while animating. In that
    // case the running presentation and its timer are left as they are.
    if (notify_) {
        notify_->setImage(picture);
        notify_->setText(text);
    } else {
        notify_ = UINotifyView::notifyViewWithImage(picture, text);
        notify_->setCenter(root->center());
    }
    if (notify_->isAnimating()) return;
    root->addSubview(notify_);
    // No completion is passed, so removal rests on the timer set next. That timer takes the shared
    // slot and cancels a choice still waiting there.
    notify_->presentWithDuration(kNoticeHold, kNoticeFade, root, nullptr);
    replaceTimer(kNoticeSeconds, &SetHeadImageViewController::onTimerNotifyView);
}

void SetHeadImageViewController::onTimerNotifyView() {
    stopTimer();
    removeNotifyView();
}

void SetHeadImageViewController::removeNotifyView() {
    if (notify_) {
        notify_->setIsAnimating(false);
        notify_->removeFromSuperview();
        notify_.reset();
    }
    // The notice is already gone at this point. The editor does not dismiss itself; it tells the
    // delegate, which is held weakly and may no longer exist.
    if (!isCancelled_) return;
    if (auto delegate = delegate_.lock()) delegate->didCancelled(seq_);
}

// ---------------------------------------------------------------- cancel and outside events

void SetHeadImageViewController::cancelBtnClick() {
    clickTime_ = now();
    reportTimed("10656");
    // An upload under way is named by its number, while -1 says there is none. The delegate is
    // told at once, without waiting for a notice.
    if (auto delegate = delegate_.lock()) delegate->didCancelled(seq_);
}

// Low memory is handled as a press on cancel, so it sends the same 10656 report and also gives up
// an upload in progress.
void SetHeadImageViewController::didReceiveMemoryWarning() { cancelBtnClick(); }

// Runs each time the application becomes active. A choice in progress is started over, even though
// the button is disabled, because the handler is called directly; a new sequence number then
// replaces the old one.
void SetHeadImageViewController::onClickApp() {
    if (isSetUserPic_) {
        stopSpinner();
        selectBtnClick();
        return;
    }
    if (notify_ && notify_->isAnimating()) {
        std::weak_ptr<SetHeadImageViewController> weak =
            std::static_pointer_cast<SetHeadImageViewController>(shared_from_this());
        // Presents the notice afresh, bypassing the early return in showNotify, and this time
        // removes it from the completion.
        notify_->presentWithDuration(kNoticeHold, kNoticeFade, view(), [weak] {
            if (auto editor = weak.lock()) editor->removeNotifyView();
        });
    }
}

}  // namespace lumo
