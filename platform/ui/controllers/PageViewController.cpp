/*
 * Keeps up to three pages side by side in a paging scroll view: the one before, the current one
 * and the one after. setViewControllers or a settled swipe changes the current page,
 * fetchNeighbours then asks the data source for the pages around it, and layoutPages places them
 * and scrolls to the current one. Pages come and go through adopt and release, which keep child
 * controller and subview in step. The scroll callbacks announce the coming page and call settle
 * once the content rests. Pages may be set before the view is loaded; loadView then attaches them.
 */
#include "platform/ui/controllers/PageViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

// The controller's view: lays the pages out in its layout pass.
class PageContainerView : public View {
public:
    explicit PageContainerView(const Rect& frame) : View(frame) {}
    // Held weakly, since the controller holds this view in turn; a strong pointer would keep both
    // alive.
    void setOwner(const std::weak_ptr<PageViewController>& owner) { owner_ = owner; }
    void layoutSubviews() override {
        View::layoutSubviews();
        if (auto owner = owner_.lock()) owner->layoutPages();
    }

private:
    std::weak_ptr<PageViewController> owner_;
};

}  // namespace

std::shared_ptr<PageViewController> PageViewController::make(PageViewControllerTransitionStyle style,
                                                             PageViewControllerNavigationOrientation orientation) {
    return std::make_shared<PageViewController>(style, orientation);
}

PageViewController::PageViewController(PageViewControllerTransitionStyle style,
                                       PageViewControllerNavigationOrientation orientation)
    : style_(style), orientation_(orientation) {}

void PageViewController::loadView() {
    auto container = View::create<PageContainerView>(Screen::mainScreen()->bounds());
    container->setOwner(std::static_pointer_cast<PageViewController>(shared_from_this()));
    scroll_ = ScrollView::make(container->bounds());
    scroll_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    scroll_->setPagingEnabled(true);
    scroll_->setShowsHorizontalScrollIndicator(false);
    scroll_->setShowsVerticalScrollIndicator(false);
    scroll_->setDelegate(std::static_pointer_cast<PageViewController>(shared_from_this()));
    container->addSubview(scroll_);
    setView(container);
    // Pages set before the view was loaded were adopted while scroll_ was still null, so their
    // views go in here.
    for (const auto& page : {before_, current(), after_})
        if (page) scroll_->addSubview(page->view());
    layoutPages();
}

void PageViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    askSpineLocation();
}

void PageViewController::askSpineLocation() {
    if (auto delegate = delegate_.lock())
        spine_ = delegate->spineLocationForInterfaceOrientation(*this, Application::shared()->statusBarOrientation());
    else
        spine_ = PageViewControllerSpineLocation::Min;
}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                            PageViewControllerNavigationDirection /*direction*/, bool animated,
                                            std::function<void(bool finished)> completion) {
    // The old neighbours join the list so that they are released too, unless they are among the
    // new pages. Empty entries are skipped, and a page listed twice is released once, as it is no
    // longer a child the second time.
    std::vector<std::shared_ptr<ViewController>> old = shown_;
    old.push_back(before_);
    old.push_back(after_);
    shown_ = std::move(controllers);
    before_.reset();
    after_.reset();
    pending_.reset();
    for (const auto& page : old)
        if (page && std::find(shown_.begin(), shown_.end(), page) == shown_.end()) release(page);
    for (const auto& page : shown_) adopt(page);
    fetchNeighbours();
    if (scroll_) layoutPages();
    // The pages are already in place here. An animated change only puts the completion off to a
    // later main-queue turn, so that it does not run inside this call.
    if (!completion) return;
    if (animated)
        DispatchQueue::main()->async([completion] { completion(true); });
    else
        completion(true);
}

// Example: a swipe from page 2 to page 3 arrives with 1 and 3 in the slots and 3 current. The
// source answers 2 and 4, so 1 is released, 3 is kept because it is the current page, 2 is still a
// child and 4 is adopted. Without a source or a current page both slots end up empty.
void PageViewController::fetchNeighbours() {
    auto source = dataSource_.lock();
    auto page = current();
    auto before = source && page ? source->viewControllerBeforeViewController(*this, page) : nullptr;
    auto after = source && page ? source->viewControllerAfterViewController(*this, page) : nullptr;
    for (auto* slot : {&before_, &after_})
        if (*slot && *slot != page && *slot != before && *slot != after) release(*slot);
    before_ = before;
    after_ = after;
    if (before_) adopt(before_);
    if (after_) adopt(after_);
}

void PageViewController::adopt(const std::shared_ptr<ViewController>& page) {
    // A page that only changes its slot is already a child and must not be added again.
    if (!page || page->parentViewController().get() == this) return;
    addChildViewController(page);
    if (scroll_) scroll_->addSubview(page->view());
    page->didMoveToParentViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    // A page that becomes a child and current while this controller is already on screen gets its
    // appearance calls here, unanimated; a neighbour gets none.
    if (page == current() && appearanceState() == AppearanceState::Appeared) {
        page->beginAppearanceTransition(true, false);
        page->endAppearanceTransition();
    }
}

void PageViewController::release(const std::shared_ptr<ViewController>& page) {
    if (!page || page->parentViewController().get() != this) return;
    page->willMoveToParentViewController(nullptr);
    // Asking for the view could load it, so a page that never loaded one is left alone.
    if (page->isViewLoaded()) page->view()->removeFromSuperview();
    page->removeFromParentViewController();
}

void PageViewController::layoutPages() {
    // laying_ stops the frame, size and offset changes below from starting another layout, and
    // makes scrollViewDidScroll ignore them.
    if (!scroll_ || laying_) return;
    laying_ = true;
    const Size size = scroll_->bounds().size;
    const bool horizontal = orientation_ == PageViewControllerNavigationOrientation::Horizontal;
    std::vector<std::shared_ptr<ViewController>> slots;
    if (before_) slots.push_back(before_);
    // The current page sits in slot 1 behind a previous page, else in slot 0. With all three pages
    // and a width of 375 the frames start at 0, 375 and 750, the content is 1125 wide and the
    // offset rests at 375.
    const size_t currentSlot = slots.size();
    if (auto page = current()) slots.push_back(page);
    if (after_) slots.push_back(after_);
    for (size_t i = 0; i < slots.size(); ++i) {
        const double offset = static_cast<double>(i);
        slots[i]->view()->setFrame(horizontal ? Rect{offset * size.width, 0, size.width, size.height}
                                              : Rect{0, offset * size.height, size.width, size.height});
    }
    const double count = static_cast<double>(slots.size());
    scroll_->setContentSize(horizontal ? Size{count * size.width, size.height} : Size{size.width, count * size.height});
    // During a swipe the offset belongs to the user's movement; setting it would pull the content
    // back.
    if (!scroll_->isDragging() && !scroll_->isDecelerating()) {
        const double at = static_cast<double>(currentSlot);
        scroll_->setContentOffset(horizontal ? Point{at * size.width, 0} : Point{0, at * size.height});
    }
    laying_ = false;
}

void PageViewController::scrollViewDidScroll(ScrollView& scrollView) {
    if (laying_ || !(scrollView.isDragging() || scrollView.isDecelerating())) return;
    const bool horizontal = orientation_ == PageViewControllerNavigationOrientation::Horizontal;
    const double extent = horizontal ? scrollView.bounds().size.width : scrollView.bounds().size.height;
    const double at = horizontal ? scrollView.contentOffset().x : scrollView.contentOffset().y;
    // Distance from the resting offset: at width 375 with a previous page, an offset of 380 gives
    // 5, so after_ is coming. Movement of up to half a point either way announces nothing.
    const double delta = at - (before_ ? extent : 0);
    std::shared_ptr<ViewController> coming;
    if (delta > 0.5) coming = after_;
    if (delta < -0.5) coming = before_;
    // Each scroll step comes through here, so the page already announced is skipped. Turning back
    // past the rest position announces the page on the other side.
    if (!coming || coming == pending_) return;
    pending_ = coming;
    if (auto delegate = delegate_.lock()) delegate->willTransitionToViewControllers(*this, {coming});
}

void PageViewController::scrollViewDidEndDragging(ScrollView& /*scrollView*/, bool decelerate) {
    // With deceleration to follow, the content is still moving and scrollViewDidEndDecelerating
    // settles it instead.
    if (!decelerate) settle();
}

void PageViewController::scrollViewDidEndDecelerating(ScrollView& /*scrollView*/) { settle(); }

void PageViewController::settle() {
    const bool horizontal = orientation_ == PageViewControllerNavigationOrientation::Horizontal;
    const double extent = horizontal ? scroll_->bounds().size.width : scroll_->bounds().size.height;
    const double at = horizontal ? scroll_->contentOffset().x : scroll_->contentOffset().y;
    // The nearest slot wins: at width 375, an offset of 750 is slot 2, which is after_ when a
    // previous page holds slot 0.
    const long slot = extent > 0 ? std::lround(at / extent) : 0;
    const long currentSlot = before_ ? 1 : 0;
    std::shared_ptr<ViewController> landed = current();
    if (slot < currentSlot && before_) landed = before_;
    if (slot > currentSlot && after_) landed = after_;
    auto previous = current();
    pending_.reset();
    auto delegate = delegate_.lock();
    // The swipe fell back. The layout still runs, to put the offset exactly on the current page.
    if (landed == previous) {
        layoutPages();
        if (delegate) delegate->didFinishAnimating(*this, true, {previous}, false);
        return;
    }
    shown_ = {landed};
    fetchNeighbours();
    // fetchNeighbours releases only pages from the two neighbour slots, so the page just left must
    // be released here unless it has become a neighbour.
    if (previous && previous != before_ && previous != after_) release(previous);
    // The slots have new occupants, so the offset must move with them: after a swipe from page 2
    // to 3 it goes from 750 back to 375, where page 3 now lies. The delegate hears of it after
    // that, with everything in place.
    layoutPages();
    if (delegate) delegate->didFinishAnimating(*this, true, {previous}, true);
}

}  // namespace platform::ui
