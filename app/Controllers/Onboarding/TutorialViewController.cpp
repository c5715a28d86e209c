/*
 * Builds the tutorial's pages on demand and ends the tutorial when the last one is about to
 * appear. A page view controller, embedded by the segue or else made by the getter, asks this
 * class for neighbours, which are found by matching a page's picture in the image list and making
 * a fresh page for the position beside it. Pages report their layout back, and that is when the
 * dots get their place and current page. The source type has to be set before the view loads,
 * because a page copies it when made and the ending depends on it.
 */
#include "app/Controllers/Onboarding/TutorialViewController.h"

#include <string>

#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationData.h"
#include "platform/device/Device.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

TutorialViewController::~TutorialViewController() {
    if (auto client = LoggingClient::sharedClientIfMade()) client->print("", "-[TutorialViewController dealloc]", 1);
}

// Needs the controller to be owned by a shared_ptr already, so it cannot be used in the
// constructor or the destructor.
std::shared_ptr<TutorialViewController> TutorialViewController::self() {
    return std::static_pointer_cast<TutorialViewController>(shared_from_this());
}

// Returns the controller that prepareForSegue attached if the segue ran first; otherwise a
// horizontally scrolling one is made and attached here, so viewDidLoad works with or without the
// segue.
const std::shared_ptr<PageViewController>& TutorialViewController::pageViewController() {
    if (!pageViewController_)
        attach(PageViewController::make(PageViewControllerTransitionStyle::Scroll,
                                        PageViewControllerNavigationOrientation::Horizontal));
    return pageViewController_;
}

// Both ways of getting a page view controller end here, so neither can miss the data source or the
// delegate. A later call replaces the stored controller.
void TutorialViewController::attach(const std::shared_ptr<PageViewController>& pvc) {
    pageViewController_ = pvc;
    pvc->setDataSource(std::static_pointer_cast<PageViewControllerDataSource>(self()));
    pvc->setDelegate(std::static_pointer_cast<PageViewControllerDelegate>(self()));
}

const std::shared_ptr<PageControl>& TutorialViewController::pageControl() {
    if (!pageControl_) {
        // The frame stays zero until a page reports its layout;
        // tutorialContentViewControllerDidLayout then gives the dots their real position.
        pageControl_ = PageControl::make(Rect::zero());
        pageControl_->setBackgroundColor(Color::clear());
        pageControl_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        pageControl_->setAccessibilityIdentifier("tutorialPageControl");
    }
    return pageControl_;
}

const std::vector<platform::graphics::Image>& TutorialViewController::images() {
    // Filled once, from Tutorial0.png to Tutorial4.png, and then the fifth picture is appended
    // again. That makes six entries, indexes 0 to 5, where 4 and 5 are equal.
    if (images_.empty()) {
        for (unsigned long i = 0; i < 5; ++i) images_.push_back(imageNamed("Tutorial" + std::to_string(i) + ".png"));
        images_.push_back(images_.back());
    }
    return images_;
}

std::shared_ptr<TutorialContentViewController> TutorialViewController::viewControllerAtIndex(uint64_t index) {
    // The index is unsigned, so this one test covers the whole range. The null result is also what
    // stops paging forward: asking for index 6 of six pictures gives no page.
    if (index >= images().size()) return nullptr;
    auto board = storyboard() ? storyboard() : Storyboard::named("Tutorial");
    auto page = board ? std::dynamic_pointer_cast<TutorialContentViewController>(
                            board->instantiateViewControllerWithIdentifier("TutorialContentViewController"))
                      : nullptr;
    // Without a usable storyboard scene a plain page is made, so a valid index still gives a page.
    if (!page) page = std::make_shared<TutorialContentViewController>();
    page->delegate = std::static_pointer_cast<TutorialContentViewControllerDelegate>(self());
    page->sourceType = sourceType_;
    page->pageIndex = index;
    page->numberOfPages = static_cast<int64_t>(images().size());
    page->image = images()[index];
    return page;
}

uint64_t TutorialViewController::indexOfViewController(const TutorialContentViewController& page) {
    const auto& list = images();
    // Compares picture and name and stops at the first match. The exit page repeats the fifth
    // picture, so it is found at 4 and not at 5; code that must tell the two apart has to read
    // pageIndex.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == page.image && list[i].name() == page.image.name()) return i;
    return list.size();
}

void TutorialViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    navigationItem()->setTitle(localizedTutorialText("新手指南"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto pvc = pageViewController();
    pvc->setViewControllers({viewControllerAtIndex(0)}, PageViewControllerNavigationDirection::Forward, false);
    // The segue may already have made the page controller a child of this one; only a controller
    // without that parent is added, with its view sized to fill this one.
    if (pvc->parentViewController().get() != this) {
        addChildViewController(pvc);
        pvc->view()->setFrame(view()->bounds());
        pvc->view()->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        view()->addSubview(pvc->view());
        pvc->didMoveToParentViewController(self());
    }
    auto dots = pageControl();
    // One dot fewer than there are pictures: six entries give five dots, as the exit page has none
    // of its own.
    dots->setNumberOfPages(static_cast<int64_t>(images().size()) - 1);
    dots->setCurrentPage(0);
    // Added after the page view, so that the dots lie on top of it.
    view()->addSubview(dots);
}

void TutorialViewController::prepareForSegue(StoryboardSegue& segue) {
    if (segue.identifier() != kPageSegue) return;
    auto pvc = std::dynamic_pointer_cast<PageViewController>(segue.destinationViewController());
    if (!pvc) return;
    attach(pvc);
    pvc->setViewControllers({viewControllerAtIndex(0)}, PageViewControllerNavigationDirection::Forward, false);
}

std::shared_ptr<ViewController> TutorialViewController::viewControllerBeforeViewController(
    PageViewController&, const std::shared_ptr<ViewController>& vc) {
    auto page = std::dynamic_pointer_cast<TutorialContentViewController>(vc);
    if (!page) return nullptr;
    const uint64_t index = indexOfViewController(*page);
    // Checks for 0 before subtracting, because index - 1 would wrap round in an unsigned type. The
    // count means the picture was not found.
    if (index == 0 || index >= images().size()) return nullptr;
    return viewControllerAtIndex(index - 1);
}

std::shared_ptr<ViewController> TutorialViewController::viewControllerAfterViewController(
    PageViewController&, const std::shared_ptr<ViewController>& vc) {
    auto page = std::dynamic_pointer_cast<TutorialContentViewController>(vc);
    if (!page) return nullptr;
    const uint64_t index = indexOfViewController(*page);
    if (index >= images().size()) return nullptr;
    return viewControllerAtIndex(index + 1);
}

void TutorialViewController::willTransitionToViewControllers(
    PageViewController&, const std::vector<std::shared_ptr<ViewController>>& pending) {
    auto page = pending.empty() ? nullptr : std::dynamic_pointer_cast<TutorialContentViewController>(pending.front());
    // Tests pageIndex and not the picture, which the fifth page shares. With six pictures only
    // index 5 passes.
    if (!page || page->pageIndex != images().size() - 1) return;
    if (sourceType_ == 0) {
        auto data = ApplicationData::sharedData();
        // The flag is changed and written before the completion runs, so whatever the completion
        // starts finds it already stored.
        data->setFirstLaunching(false);
        data->write();
        if (completion_) completion_();
    } else if (sourceType_ == 1) {
        std::weak_ptr<TutorialViewController> weak = self();
        // The pop waits for the next turn of the main queue, so the page controller is not removed
        // in the middle of its own callback. The weak pointer lets the tutorial go in the
        // meantime; the block then does nothing.
        platform::DispatchQueue::main()->async([weak] {
            if (auto tutorial = weak.lock()) tutorial->goBack();
        });
    }
}

PageViewControllerSpineLocation TutorialViewController::spineLocationForInterfaceOrientation(
    PageViewController& pvc, int64_t orientation) {
    const bool portrait = orientation == 1 || orientation == 2;
    const bool phone = platform::Device::identity().userInterfaceIdiom == platform::UserInterfaceIdiom::Phone;
    auto current = pvc.viewControllers().empty() ? nullptr : pvc.viewControllers().front();
    // Phones, and other devices in portrait, show a single page.
    if (portrait || phone) {
        if (current) pvc.setViewControllers({current}, PageViewControllerNavigationDirection::Forward, true);
        pvc.setDoubleSided(false);
        return PageViewControllerSpineLocation::Min;
    }
    auto page = std::dynamic_pointer_cast<TutorialContentViewController>(current);
    std::vector<std::shared_ptr<ViewController>> pair;
    // A spread begins at an even index: page 3 is shown as the pair 2 and 3, page 2 also as 2 and
    // 3.
    if (page && indexOfViewController(*page) % 2 == 1) {
        pair = {viewControllerBeforeViewController(pvc, current), current};
    } else {
        pair = {current, viewControllerAfterViewController(pvc, current)};
    }
    // When a neighbour is missing, the pages on show are left as they are.
    if (pair[0] && pair[1]) pvc.setViewControllers(pair, PageViewControllerNavigationDirection::Forward, true);
    return PageViewControllerSpineLocation::Mid;
}

void TutorialViewController::tutorialContentViewControllerDidLayout(TutorialContentViewController&) {
    // Reads the field and not the getter, so that a layout report cannot create a page controller.
    // The loaded check likewise keeps view() below from loading the view early.
    auto pvc = pageViewController_;
    if (!pvc || pvc->viewControllers().empty() || !isViewLoaded()) return;
    // Follows the last page on show, whichever page sent the report; in a spread that is the
    // second one.
    auto last = std::dynamic_pointer_cast<TutorialContentViewController>(pvc->viewControllers().back());
    auto placeholder = last ? last->pageControlPlaceholder.lock() : nullptr;
    if (!placeholder) return;
    // The placeholder belongs to the page's view, so its rectangle is converted to this view's
    // coordinates before the dots use its height and vertical position. Their width spans the
    // whole view.
    const Rect frame = placeholder->convertRectTo(placeholder->bounds(), view());
    auto dots = pageControl();
    dots->setFrame({0, frame.origin.y, view()->bounds().size.width, frame.size.height});
    dots->setCurrentPage(static_cast<int64_t>(last->pageIndex));
}

void TutorialViewController::goBack() {
    if (auto nav = navigationController()) nav->popViewController(true);
}

}  // namespace quendle
