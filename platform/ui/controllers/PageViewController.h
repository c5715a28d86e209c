// PageViewController: a book of pages, one controller each, that the user pages through with a
// horizontal swipe (the scrolling transition style).
//
// The pages come from the data source, asked for the page before and after the current one each
// time the current page changes (never while a swipe runs); they sit side by side in a paging
// scroll view, the current page filling the view. The delegate hears, in this order:
//   - willTransitionToViewControllers with the page coming in, once a swipe has moved the content
//     towards it (the start of the transition, before the page settles);
//   - didFinishAnimating when the content rests: completed when the new page became the current one,
//     not completed when the swipe fell back.
// The spine location comes from the delegate when the view loads and when the view controllers are
// set (Min when it does not answer): a phone shows one page with the spine at its edge.
//
// Pages are this controller's children while they sit in the scroll view; a page that leaves is
// removed as a child.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ScrollView.h"

namespace platform::ui {

class PageViewController;

enum class PageViewControllerTransitionStyle { PageCurl = 0, Scroll = 1 };
enum class PageViewControllerNavigationOrientation { Horizontal = 0, Vertical = 1 };
enum class PageViewControllerNavigationDirection { Forward = 0, Reverse = 1 };
enum class PageViewControllerSpineLocation { None = 0, Min = 1, Mid = 2, Max = 3 };

class PageViewControllerDataSource {
public:
    virtual ~PageViewControllerDataSource() = default;
    virtual std::shared_ptr<ViewController> viewControllerBeforeViewController(
        PageViewController& pageViewController, const std::shared_ptr<ViewController>& viewController) = 0;
    virtual std::shared_ptr<ViewController> viewControllerAfterViewController(
        PageViewController& pageViewController, const std::shared_ptr<ViewController>& viewController) = 0;
};

class PageViewControllerDelegate {
public:
    virtual ~PageViewControllerDelegate() = default;
    virtual void willTransitionToViewControllers(PageViewController& /*pageViewController*/,
                                                 const std::vector<std::shared_ptr<ViewController>>& /*pending*/) {}
    virtual void didFinishAnimating(PageViewController& /*pageViewController*/, bool /*finished*/,
                                    const std::vector<std::shared_ptr<ViewController>>& /*previous*/,
                                    bool /*completed*/) {}
    // Answers by setting the view controllers and double-sidedness when it needs to.
    virtual PageViewControllerSpineLocation spineLocationForInterfaceOrientation(
        PageViewController& /*pageViewController*/, int64_t /*orientation*/) {
        return PageViewControllerSpineLocation::Min;
    }
};

class PageViewController : public ViewController, public ScrollViewDelegate {
public:
    static std::shared_ptr<PageViewController> make(
        PageViewControllerTransitionStyle style = PageViewControllerTransitionStyle::Scroll,
        PageViewControllerNavigationOrientation orientation = PageViewControllerNavigationOrientation::Horizontal);
    PageViewController(PageViewControllerTransitionStyle style, PageViewControllerNavigationOrientation orientation);

    PageViewControllerTransitionStyle transitionStyle() const { return style_; }
    PageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }
    PageViewControllerSpineLocation spineLocation() const { return spine_; }
    bool isDoubleSided() const { return doubleSided_; }
    void setDoubleSided(bool on) { doubleSided_ = on; }

    void setDataSource(const std::weak_ptr<PageViewControllerDataSource>& dataSource) { dataSource_ = dataSource; }
    void setDelegate(const std::weak_ptr<PageViewControllerDelegate>& delegate) { delegate_ = delegate; }

    // The pages shown: the current one (two for a spine in the middle).
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return shown_; }
    // Shows these pages (not animated: at once; animated: the same, the completion on the next turn).
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                            PageViewControllerNavigationDirection direction, bool animated,
                            std::function<void(bool finished)> completion = nullptr);

    std::shared_ptr<ScrollView> scrollView() const { return scroll_; }

    void loadView() override;
    void viewDidLoad() override;

    // ScrollViewDelegate.
    void scrollViewDidScroll(ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(ScrollView& scrollView) override;

    // Places the pages in the scroll view (the view's layout pass).
    void layoutPages();

private:
    void askSpineLocation();
    void fetchNeighbours();
    void adopt(const std::shared_ptr<ViewController>& page);
    void release(const std::shared_ptr<ViewController>& page);
    void settle();
    std::shared_ptr<ViewController> current() const { return shown_.empty() ? nullptr : shown_.front(); }

    PageViewControllerTransitionStyle style_;
    PageViewControllerNavigationOrientation orientation_;
    PageViewControllerSpineLocation spine_ = PageViewControllerSpineLocation::Min;
    bool doubleSided_ = false;
    std::weak_ptr<PageViewControllerDataSource> dataSource_;
    std::weak_ptr<PageViewControllerDelegate> delegate_;
    std::vector<std::shared_ptr<ViewController>> shown_;
    std::shared_ptr<ViewController> before_, after_;
    std::shared_ptr<ViewController> pending_;  // announced to the delegate, not yet settled
    std::shared_ptr<ScrollView> scroll_;
    bool laying_ = false;
};

}  // namespace platform::ui
