/*
 * Keeps a stack of child controllers, shows the top one's view and fills the bars around it. Push,
 * pop and set work out the wanted stack as a list and hand it to changeStack, which compares it
 * with the current children, moves parents and views, and refuses while running_ holds a
 * transition. refreshBars then rebuilds both bars from the top controller's items, and runs again
 * when the watched navigation item reports a change. Bar buttons measure themselves through
 * fittingWidth, the bars place them in layoutSubviews, and layoutAreas divides the controller's
 * view between bar, content and toolbar.
 */
#include "platform/ui/controllers/NavigationController.h"

#include <algorithm>
#include <cmath>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Application.h"
#include "platform/ui/DumpText.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/Label.h"

namespace platform::ui {

namespace {

constexpr double kBarFontSize = 17;
constexpr double kBarMargin = 8;
constexpr double kChevronWidth = 12;  // the back chevron and the gap after it

// Rounds up to a whole point, 41.2 becoming 42, so that a frame of this width is not a fraction
// too narrow for the text.
double textWidth(const std::string& text) {
    if (text.empty()) return 0;
    graphics::TextStyle style;
    style.font = graphics::Font::systemFont(kBarFontSize);
    return std::ceil(graphics::TextMeasurer::current().measure(text, style).size.width);
}

// The image's name stands in for a missing title, which gives an image button something to show in
// the dump. It is not drawn while the image is there, because showsImage() looks at the item's own
// title and not at this one.
std::string itemTitle(const BarButtonItem& item) {
    if (!item.title().empty()) return item.title();
    return item.image().name();
}

// The view that shows an item in a bar: its custom view, else a bar button.
std::shared_ptr<View> viewForItem(const std::shared_ptr<BarButtonItem>& item) {
    if (!item) return nullptr;
    if (item->customView()) return item->customView();
    return BarButton::make(item, itemTitle(*item));
}

// A bar button works out its own width, while any other view keeps the size of its present frame,
// so a custom view must have its size before the bar is laid out.
Size itemSize(const std::shared_ptr<View>& v) {
    if (auto b = std::dynamic_pointer_cast<BarButton>(v)) return {b->fittingWidth(), kNavigationBarHeight};
    return v->frame().size;
}

}  // namespace

// ------------------------------------------------------------------------------------ bar views

std::shared_ptr<BarButton> BarButton::make(std::shared_ptr<BarButtonItem> item, std::string title) {
    auto b = View::create<BarButton>(std::move(item), std::move(title));
    // Taken from the button's item_ because `item` was moved from in the line above. The button
    // owns the item and the action merely borrows it.
    std::weak_ptr<BarButtonItem> weakItem = b->item_;
    b->addAction([weakItem](Control&, const Event*) {
        if (auto i = weakItem.lock()) i->trigger();
    }, ControlEvents::TouchUpInside);
    // A copy made at creation. It governs how the button looks and behaves as a control, while
    // trigger() checks the item's own flag again.
    if (b->item_) b->setEnabled(b->item_->isEnabled());
    return b;
}

BarButton::BarButton(std::shared_ptr<BarButtonItem> item, std::string title)
    : Control(Rect{}), item_(std::move(item)), title_(std::move(title)) {}

// The identifier that NavigationBar::show sets is the one mark of a back button. Changing it would
// take away the arrow, the room kept for it and its share of the width together.
bool BarButton::isBackButton() const { return accessibilityIdentifier() == "BackButton"; }

bool BarButton::showsImage() const { return item_ && !item_->image().isNull() && item_->title().empty(); }

// Looked up through the superview each time, so a button that is not directly inside a
// NavigationBar gets a null image.
graphics::Image BarButton::backIndicator() const {
    auto bar = std::dynamic_pointer_cast<NavigationBar>(superview());
    return bar ? bar->backIndicatorImage() : graphics::Image();
}

// The room kept to the left of the title: 12 for the drawn chevron, or the picture's width plus 6,
// so a picture 20 wide takes 26.
double BarButton::backIndicatorWidth() const {
    if (!isBackButton()) return 0;
    const auto picture = backIndicator();
    return picture.isNull() ? kChevronWidth : picture.size().width + kChevronWidth / 2;
}

// With bounds of 100 by 44 at the origin and no picture, the chevron's box is 6 by 14 at x 8, y 15
// (22 less half of 14).
Rect BarButton::backIndicatorRect(const Rect& bounds) const {
    if (!isBackButton()) return Rect::null();
    const auto picture = backIndicator();
    const Size size = picture.isNull() ? Size{6, 14} : picture.size();
    return {bounds.minX() + kBarMargin, bounds.midY() - size.height / 2, size.width, size.height};
}

// With bounds 100 wide and the chevron, the margins leave 84 starting at x 8, and the arrow then
// leaves 72 starting at x 20. The clamp keeps the width from going negative on a very narrow
// button.
Rect BarButton::textArea(const Rect& bounds) const {
    Rect area = bounds.insetBy(kBarMargin, 0);
    const double arrow = backIndicatorWidth();
    return {area.minX() + arrow, area.minY(), std::max(0.0, area.width() - arrow), area.height()};
}

// Never less than 44. A title 30 wide needs 30 + 16 = 46, or 58 with the chevron; one 20 wide
// needs 36 and so gets 44. This must add up the same margins and arrow room that textArea() takes
// away, or titles would be truncated at their fitting width.
double BarButton::fittingWidth() const {
    double text = showsImage() ? item_->image().size().width : textWidth(title_);
    return std::max(44.0, text + 2 * kBarMargin + backIndicatorWidth());
}

// "cut" means the measured title is wider than its text area, so drawing truncates it. Image
// buttons are left out because their title is not drawn.
std::vector<std::string> BarButton::dumpAttributes() const {
    std::vector<std::string> out{detail::quotedAttribute("title", title_)};
    if (!showsImage() && textWidth(title_) > textArea(bounds()).width()) out.push_back("cut");
    if (!isEnabled()) out.push_back("disabled");
    if (isHighlighted()) out.push_back("highlighted");
    return out;
}

// Disabled takes precedence over highlighted: an opaque tint is drawn at alpha 0.35 when disabled,
// whether pressed or not, and at 0.3 when just pressed.
void BarButton::drawContent(graphics::Context& c, const Rect& bounds) const {
    Color color = tintColor();
    if (!isEnabled()) color = color.withAlpha(color.alpha * 0.35);
    else if (isHighlighted()) color = color.withAlpha(color.alpha * 0.3);
    if (isBackButton()) {
        const Rect arrow = backIndicatorRect(bounds);
        if (const auto picture = backIndicator(); !picture.isNull()) {
            ui::drawImage(c, picture, arrow, ContentMode::ScaleToFill);
        } else {
            // The chevron: two strokes meeting at the left, as tall as a capital letter.
            graphics::Path chevron;
            chevron.moveTo({arrow.maxX(), arrow.minY()});
            chevron.lineTo({arrow.minX(), arrow.midY()});
            chevron.lineTo({arrow.maxX(), arrow.maxY()});
            c.setStrokeColor(color);
            c.setLineWidth(2.5);
            c.strokePath(chevron);
        }
    }
    if (showsImage()) {
        ui::drawImage(c, item_->image(), bounds, ContentMode::Center);
        return;
    }
    graphics::TextStyle style;
    style.font = graphics::Font::systemFont(kBarFontSize);
    style.color = color;
    style.alignment = graphics::TextAlignment::Center;
    style.numberOfLines = 1;
    style.lineBreak = graphics::LineBreakMode::TruncateTail;
    drawTextCentred(c, title_, textArea(bounds), style);
}

std::vector<std::string> BarTitle::dumpAttributes() const { return {detail::quotedAttribute("text", text_)}; }

// Reads the bar's font and colour at drawing time, which is why setTitleTextAttributes needs no
// more than a redraw. A missing attribute leaves the semibold system font or the text style's
// default colour.
void BarTitle::drawContent(graphics::Context& c, const Rect& bounds) const {
    graphics::TextStyle style;
    style.font = graphics::Font::systemFont(kBarFontSize, graphics::FontWeight::Semibold);
    if (auto bar = std::dynamic_pointer_cast<NavigationBar>(superview())) {
        if (bar->titleFont()) style.font = *bar->titleFont();
        if (bar->titleColor()) style.color = *bar->titleColor();
    }
    style.alignment = graphics::TextAlignment::Center;
    style.numberOfLines = 1;
    style.lineBreak = graphics::LineBreakMode::TruncateTail;
    drawTextCentred(c, text_, bounds.insetBy(kBarMargin / 2, 0), style);
}

// Throws away the previous views and builds new ones for `item`; a null item leaves the bar empty.
// The old views go first because a custom view or title view may be the same object as last time,
// and removing it after it was added would take it off the bar again.
void NavigationBar::show(const std::shared_ptr<NavigationItem>& item, std::string backTitle, bool showBack,
                         std::function<void()> back) {
    if (back_) back_->removeFromSuperview();
    for (auto* v : {&left_, &right_, &custom_})
        if (*v) (*v)->removeFromSuperview();
    if (title_) title_->removeFromSuperview();
    back_.reset();
    left_.reset();
    right_.reset();
    custom_.reset();
    title_.reset();
    if (!item) return;
    // `showBack` comes from refreshBars and is true from two controllers up.
    if (showBack && !item->hidesBackButton() && !item->leftBarButtonItem()) {
        auto backItem = BarButtonItem::make(backTitle, [back](BarButtonItem&) {
            if (back) back();
        });
        // The local backItem survives this function because the button holds it. The identifier
        // has to be set before layout, since the fitting width depends on isBackButton().
        back_ = BarButton::make(backItem, backTitle);
        back_->setAccessibilityIdentifier("BackButton");
        addSubview(back_);
    }
    if ((left_ = viewForItem(item->leftBarButtonItem()))) addSubview(left_);
    if (item->titleView()) {
        custom_ = item->titleView();
        addSubview(custom_);
    } else {
        title_ = View::create<BarTitle>();
        title_->setText(item->title());
        addSubview(title_);
    }
    if ((right_ = viewForItem(item->rightBarButtonItem()))) addSubview(right_);
    setNeedsLayout();
}

// A bar 414 wide gets 20, one 390 wide gets 16.
double barEdgeMargin(double barWidth) { return barWidth >= 414 ? 20 : 16; }

// The picture's width is part of the back button's fitting width, so a new picture calls for a
// layout as well as a redraw.
void NavigationBar::setBackIndicatorImage(graphics::Image image) {
    backIndicatorImage_ = std::move(image);
    if (back_) back_->setNeedsDisplay();
    setNeedsLayout();
}

// layoutAreas passes the height on every run, and the comparison spares a redraw when it is
// unchanged.
void NavigationBar::setStatusBarBand(double height) {
    if (band_ == height) return;
    band_ = height;
    setNeedsDisplay();
}

// Paints above the bar's own bounds: a band of 20 is filled from y -20 to 0, carrying the bar's
// background colour up behind the status bar. Without a background colour there is nothing to
// fill.
void NavigationBar::drawContent(graphics::Context& c, const Rect& bounds) const {
    auto colour = backgroundColor();
    if (!(band_ > 0) || !colour) return;
    c.setFillColor(*colour);
    c.fillPath(graphics::Path::rect({bounds.minX(), bounds.minY() - band_, bounds.width(), band_}));
}

void NavigationBar::setTitleTextAttributes(std::optional<graphics::Font> font, std::optional<Color> color) {
    titleFont_ = std::move(font);
    titleColor_ = color;
    if (title_) title_->setNeedsDisplay();
}

void NavigationBar::layoutSubviews() {
    Rect b = bounds();
    // A bar button pads its content by kBarMargin itself, so its content (a back button's arrow
    // too) starts at the edge margin, where a custom view starts.
    const double margin = barEdgeMargin(b.size.width);
    auto inset = [&](const std::shared_ptr<View>& v) {
        return std::dynamic_pointer_cast<BarButton>(v) ? std::max(0.0, margin - kBarMargin) : margin;
    };
    double left = 0, right = b.size.width;
    // show() never fills both slots, since a left item suppresses the back button, so at most one
    // of them takes up room here.
    for (auto& v : {std::static_pointer_cast<View>(back_), left_}) {
        if (!v) continue;
        Size s = itemSize(v);
        left += inset(v);
        v->setFrame({left, (b.size.height - s.height) / 2, s.width, s.height});
        left += s.width;
    }
    if (right_) {
        Size s = itemSize(right_);
        right -= s.width + inset(right_);
        right_->setFrame({right, (b.size.height - s.height) / 2, s.width, s.height});
    }
    // The title sits in the middle of the bar, as wide as the room either side allows.
    double half = std::max(0.0, std::min(b.size.width / 2 - left, right - b.size.width / 2));
    // Example: in a bar 390 wide, a back button 70 wide spans 8 to 78 and a right button 44 wide
    // starts at 338. The room either side of the centre, 195, is 117 and 143; the smaller one
    // wins, so the title starts at 78 and is 234 wide.
    if (title_) title_->setFrame({b.size.width / 2 - half, 0, 2 * half, b.size.height});
    if (custom_) {
        // A title view keeps its own size and is centred without regard to the buttons, unlike the
        // text title, which shrinks to fit between them.
        Size s = custom_->frame().size;
        custom_->setFrame({(b.size.width - s.width) / 2, (b.size.height - s.height) / 2, s.width, s.height});
    }
    View::layoutSubviews();
}

void Toolbar::setItems(const std::vector<std::shared_ptr<BarButtonItem>>& items) {
    // A copy of the list, because removing views changes the toolbar's own list during the loop.
    auto old = subviews();
    for (auto& v : old) v->removeFromSuperview();
    for (auto& item : items)
        if (auto v = viewForItem(item)) addSubview(v);
    setNeedsLayout();
}

// Packs the items from the left with no gap between them: widths of 44 and 60 are placed at x 0
// and x 44. Each is centred vertically at its own height.
void Toolbar::layoutSubviews() {
    double x = 0;
    for (auto& v : subviews()) {
        Size s = itemSize(v);
        v->setFrame({x, (bounds().size.height - s.height) / 2, s.width, s.height});
        x += s.width;
    }
    View::layoutSubviews();
}

// ------------------------------------------------------------------------------------ controller

std::shared_ptr<NavigationController> NavigationController::make(const std::shared_ptr<ViewController>& root) {
    auto nav = std::make_shared<NavigationController>();
    // changeStack calls shared_from_this(), which needs an owning shared_ptr, so the first stack
    // is set here and not in a constructor. A null root leaves the stack empty.
    if (root) nav->changeStack({root}, false, "set");
    return nav;
}

void NavigationController::loadView() {
    auto v = View::make(Screen::mainScreen()->bounds());
    v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    content_ = View::make();
    content_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    content_->setClipsToBounds(true);
    bar_ = View::create<NavigationBar>(Rect{});
    bar_->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    toolbar_ = View::create<Toolbar>(Rect{});
    toolbar_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    toolbar_->setHidden(true);
    // The content goes in first so that both bars lie above it and stay visible over a page
    // sliding past.
    v->addSubview(content_);
    v->addSubview(bar_);
    v->addSubview(toolbar_);
    // Has to precede layoutAreas and refreshBars, which return at once while the view is not
    // loaded.
    setView(v);
    layoutAreas();
    // A stack set before the view existed had no content area to go into, because changeStack
    // skips the view work then. The top controller's view is put in place here instead.
    if (auto top = topViewController()) {
        auto tv = top->view();
        tv->setFrame(content_->bounds());
        tv->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        content_->addSubview(tv);
    }
    refreshBars();
}

void NavigationController::layoutAreas() {
    if (!isViewLoaded()) return;
    Rect b = view()->bounds();
    double statusBar = Application::shared()->statusBarFrame().size.height;
    bar_->setHidden(barHidden_);
    bar_->setFrame({0, statusBar, b.size.width, kNavigationBarHeight});
    bar_->setStatusBarBand(statusBar);
    toolbar_->setHidden(toolbarHidden_);
    toolbar_->setFrame({0, b.size.height - kToolbarHeight, b.size.width, kToolbarHeight});
    // Comes after the bar's frame is set, because contentFrame() reads its lower edge.
    content_->setFrame(contentFrame());
}

// With a bar ending at 64 in a view 568 high and the toolbar hidden, the content runs from 64 for
// 504 points. Hiding the bar starts it at 0, behind the status bar. The height is clamped at 0 for
// a view too short to hold the bars.
Rect NavigationController::contentFrame() {
    Rect b = view()->bounds();
    double top = barHidden_ ? 0 : bar_->frame().maxY();
    double bottom = toolbarHidden_ ? b.size.height : b.size.height - kToolbarHeight;
    return {0, top, b.size.width, std::max(0.0, bottom - top)};
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
    // Called for its effect: it loads the view, and loadView is what creates bar_.
    view();
    return bar_;
}

std::shared_ptr<Toolbar> NavigationController::toolbar() {
    view();
    return toolbar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    // Stored even before the view is loaded; the layoutAreas call in loadView applies it then.
    barHidden_ = hidden;
    if (!isViewLoaded()) return;
    if (animated) View::animate(0.2, [&] { layoutAreas(); });
    else layoutAreas();
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
    toolbarHidden_ = hidden;
    if (!isViewLoaded()) return;
    if (animated) View::animate(0.2, [&] { layoutAreas(); });
    else layoutAreas();
}

// Rebuilds both bars from the present stack, so it has to run after the child list has been
// replaced.
void NavigationController::refreshBars() {
    if (!isViewLoaded()) return;
    auto stack = viewControllers();
    auto top = topViewController();
    std::string backTitle = "Back";
    // The title comes from the controller below the top. If that one is titled "Mail" the button
    // reads "Mail"; if it has neither a back item nor a title, "Back" remains.
    if (stack.size() >= 2) {
        auto& prev = stack[stack.size() - 2];
        auto item = prev->navigationItem();
        // A back item set by the screen wins, an empty title included (the indicator alone).
        if (item->backBarButtonItem())
            backTitle = item->backBarButtonItem()->title();
        else if (!item->title().empty())
            backTitle = item->title();
    }
    // Both closures below end up in objects that this controller holds, the bar's back button and
    // the item watch, so a strong pointer would form a cycle and keep the controller alive.
    std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared_from_this());
    auto item = top ? top->navigationItem() : nullptr;
    // The watch is replaced only when the top item differs. A change in the same item arrives here
    // from within that watch's own callback, which is then left untouched.
    if (item != watchedItem_.lock()) {
        watchedItem_ = item;
        itemWatch_ = item ? item->observe(kBarItemChangedKey, ObservingOptions::None,
                                          [weak](Object&, const KeyValueChange&) {
                                              if (auto nav = weak.lock()) nav->refreshBars();
                                          })
                          : nullptr;
    }
    bar_->show(top ? top->navigationItem() : nullptr, backTitle, stack.size() >= 2, [weak] {
        if (auto nav = weak.lock()) nav->popViewController(true);
    });
    toolbar_->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<BarButtonItem>>{});
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    // The child list doubles as the stack, bottom first, so the last child is the top.
    auto& c = childViewControllers();
    return c.empty() ? nullptr : c.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

// Names the top controller alone, as the ones beneath it are not showing.
std::vector<std::shared_ptr<ViewController>> NavigationController::appearanceChildren() const {
    if (auto top = topViewController()) return {top};
    return {};
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    if (!controller) return;
    auto stack = viewControllers();
    // A controller may stand in the stack just once, because the comparison in changeStack goes by
    // identity and could not tell two entries apart.
    if (std::find(stack.begin(), stack.end(), controller) != stack.end()) {
        Console::log("NavigationController: refused to push " + controller->description() +
                     ", which is in the stack already");
        return;
    }
    stack.push_back(controller);
    changeStack(std::move(stack), animated, "push");
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    auto stack = viewControllers();
    // The last remaining controller cannot be popped. Null is also the answer when changeStack
    // refuses because a transition is running.
    if (stack.size() < 2) return nullptr;
    auto popped = stack.back();
    stack.pop_back();
    return changeStack(std::move(stack), animated, "pop") ? popped : nullptr;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated) {
    auto stack = viewControllers();
    auto it = std::find(stack.begin(), stack.end(), controller);
    // Popping to A's successor B in [A, B, C, D] returns [C, D]. A controller that is not in the
    // stack, or is the top already, gives an empty result and changes nothing.
    if (it == stack.end() || it + 1 == stack.end()) return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack.end());
    stack.erase(it + 1, stack.end());
    return changeStack(std::move(stack), animated, "pop") ? popped : std::vector<std::shared_ptr<ViewController>>{};
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    auto stack = viewControllers();
    if (stack.empty()) return {};
    return popToViewController(stack.front(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
    auto old = viewControllers();
    // The direction follows the new top. From [A, B], going to [A, C] is a push because C was not
    // there, while going to [A] or [B, A] is a pop. An empty list counts as a pop.
    bool newTop = !controllers.empty() &&
                  std::find(old.begin(), old.end(), controllers.back()) == old.end();
    changeStack(std::move(controllers), animated, newTop ? "push" : "pop");
}

// The single route by which the stack changes. It tells the controllers what is coming, replaces
// the child list, puts the new top's view in place and refreshes the bars; `finish` does the
// closing calls, at once when nothing visible changes and otherwise when the transition ends.
// `kind` picks the direction of the slide, and "set" moves like a push. Returns false, with
// nothing altered, while an earlier transition is running.
bool NavigationController::changeStack(std::vector<std::shared_ptr<ViewController>> stack, bool animated,
                                       const char* kind) {
    if (running_) {
        Console::log(std::string("NavigationController: refused to ") + kind + " while a transition runs");
        return false;
    }
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    auto old = viewControllers();
    auto contains = [](const std::vector<std::shared_ptr<ViewController>>& list, const std::shared_ptr<ViewController>& c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    // From [A, B, C] to [A, D], `added` is [D] and `removed` is [B, C]; A hears no move calls.
    std::vector<std::shared_ptr<ViewController>> added, removed;
    for (auto& c : stack)
        if (!contains(old, c)) added.push_back(c);
    for (auto& c : old)
        if (!contains(stack, c)) removed.push_back(c);
    auto oldTop = old.empty() ? nullptr : old.back();
    auto newTop = stack.empty() ? nullptr : stack.back();
    bool isPop = std::string(kind) == "pop";

    for (auto& c : added) {
        // A controller that still belongs to another parent leaves it completely before it is told
        // about this one, so it never has two parents.
        if (auto p = c->parentViewController()) {
            c->willMoveToParentViewController(nullptr);
            c->removeFromParentViewController();
        }
        c->willMoveToParentViewController(self);
        setParent(*c, self);
    }
    for (auto& c : removed) c->willMoveToParentViewController(nullptr);
    if (newTop && contains(added, newTop)) newTop->setMovingToParent(true);
    if (oldTop && contains(removed, oldTop)) oldTop->setMovingFromParent(true);
    // Replaced before the delegate is called and before refreshBars, so both find the new stack.
    // Removed controllers keep their parent until `finish`.
    mutableChildren() = stack;
    if (newTop && newTop != oldTop) {
        if (auto d = delegate_.lock()) d->willShowViewController(*this, newTop, animated);
    }

    // Needs the controller to have fully appeared and the top to change. Replacing just the
    // controllers beneath the top therefore runs no transition.
    bool visible = appearanceState() == AppearanceState::Appeared && oldTop != newTop;
    bool animate = animated && visible;
    // The new top controller's orientations count now: a landscape-only page turns the interface.
    if (visible && isViewLoaded())
        if (auto window = view()->window()) turnInterfaceIfNeeded(*window, animate);
    // The outgoing controller hears of it first; the incoming one's view loads with its will-appear.
    if (visible && oldTop) oldTop->beginAppearanceTransition(false, animate);
    if (visible && newTop) newTop->beginAppearanceTransition(true, animate);
    std::shared_ptr<View> newView;
    Rect area;
    if (isViewLoaded() && newTop && oldTop != newTop) {
        area = content_->bounds();
        newView = newTop->view();
        newView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        // In an area 320 wide, a pushed view starts at x 320, beyond the right edge, and a view
        // returning in a pop starts at x -96. For the pop it is inserted below the old view, which
        // uncovers it while sliding away.
        newView->setFrame(animate ? area.offsetBy(isPop ? -area.size.width * 0.3 : area.size.width, 0) : area);
        auto oldView = oldTop && oldTop->isViewLoaded() ? oldTop->view() : nullptr;
        if (isPop && oldView && oldView->superview() == content_) content_->insertSubviewBelow(newView, oldView);
        else content_->addSubview(newView);
    }
    refreshBars();

    // Captures by value, because it may run long after this call has returned; `self` keeps the
    // controller alive until then.
    auto finish = [self, oldTop, newTop, added, removed, visible](TransitionCoordinator*) {
        // If the top stayed the same, its view is still the one on show and must not be removed.
        if (oldTop && oldTop != newTop && oldTop->isViewLoaded()) {
            auto v = oldTop->view();
            v->removeFromSuperview();
        }
        for (auto& c : {oldTop, newTop})
            if (c) setTransition(*c, nullptr);
        setTransition(*self, nullptr);
        // Cleared before the did-appear and did-move calls, so a controller may push or pop from
        // within them without being refused.
        self->running_.reset();
        if (visible) {
            if (oldTop) oldTop->endAppearanceTransition();
            if (newTop) newTop->endAppearanceTransition();
        }
        for (auto& c : removed) {
            setParent(*c, nullptr);
            c->setMovingFromParent(false);
            c->didMoveToParentViewController(nullptr);
        }
        for (auto& c : added) {
            c->setMovingToParent(false);
            c->didMoveToParentViewController(self);
        }
    };
    if (!visible) {
        finish(nullptr);
        return true;
    }
    // A visible change that is not animated takes this route too, with `animate` false, so its
    // ending also goes through `finish`.
    auto coordinator = TransitionCoordinator::make(kControllerTransitionDuration, animate);
    running_ = coordinator;
    setTransition(*this, coordinator);
    for (auto& c : {oldTop, newTop})
        if (c) setTransition(*c, coordinator);
    transitions_.push_back({kind, animate, Clock::uptime(), animate ? kControllerTransitionDuration : 0});
    // Registered before run(), so `finish` is in place however soon the transition ends.
    coordinator->animateAlongsideTransition(nullptr, [finish](TransitionCoordinator& c) { finish(&c); });
    auto oldView = oldTop && oldTop->isViewLoaded() ? oldTop->view() : nullptr;
    // The end positions, again 320 wide: the new view rests at 0, while the old one goes to -96 in
    // a push and to 320 in a pop. The old view moves less in a push, being covered as it goes.
    coordinator->run([newView, oldView, area, isPop] {
        if (newView) newView->setFrame(area);
        if (oldView) oldView->setFrame(area.offsetBy(isPop ? area.size.width : -area.size.width * 0.3, 0));
    });
    return true;
}

}  // namespace platform::ui
