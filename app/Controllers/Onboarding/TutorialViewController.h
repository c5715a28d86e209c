// TutorialViewController: the tutorial, a horizontally paged book of six pages (five pictures and
// the picture of the fifth once more as the exit page) under five page dots. Paging towards the
// sixth page ends it at the start of that move: shown at the first launch (source type 0) it stores
// that the first launch is over and runs its completion; shown from the help screen (source type 1)
// it pops itself. Storyboard "Tutorial", its initial scene.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/Controllers/Onboarding/TutorialContentViewController.h"
#include "platform/ui/controllers/PageViewController.h"
#include "platform/ui/controls/SmallControls.h"

namespace quendle {

class TutorialViewController : public platform::ui::ViewController,
                               public platform::ui::PageViewControllerDataSource,
                               public platform::ui::PageViewControllerDelegate,
                               public TutorialContentViewControllerDelegate {
public:
    static constexpr const char* kPageSegue = "Page";
    static constexpr size_t kPictureCount = 6;

    ~TutorialViewController() override;

    uint64_t sourceType() const { return sourceType_; }
    void setSourceType(uint64_t type) { sourceType_ = type; }
    void setCompletion(std::function<void()> completion) { completion_ = std::move(completion); }

    // Made on first use.
    const std::shared_ptr<platform::ui::PageViewController>& pageViewController();
    const std::shared_ptr<platform::ui::PageControl>& pageControl();
    const std::vector<platform::graphics::Image>& images();

    // A new page for `index`, or none past the pictures.
    std::shared_ptr<TutorialContentViewController> viewControllerAtIndex(uint64_t index);
    // The page's position in the pictures (first match), or the count when it is not there.
    uint64_t indexOfViewController(const TutorialContentViewController& page);

    void viewDidLoad() override;
    void prepareForSegue(platform::ui::StoryboardSegue& segue) override;

    // Data source.
    std::shared_ptr<platform::ui::ViewController> viewControllerBeforeViewController(
        platform::ui::PageViewController& pvc, const std::shared_ptr<platform::ui::ViewController>& vc) override;
    std::shared_ptr<platform::ui::ViewController> viewControllerAfterViewController(
        platform::ui::PageViewController& pvc, const std::shared_ptr<platform::ui::ViewController>& vc) override;
    // Delegate.
    void willTransitionToViewControllers(platform::ui::PageViewController& pvc,
                                         const std::vector<std::shared_ptr<platform::ui::ViewController>>& pending) override;
    platform::ui::PageViewControllerSpineLocation spineLocationForInterfaceOrientation(
        platform::ui::PageViewController& pvc, int64_t orientation) override;
    void tutorialContentViewControllerDidLayout(TutorialContentViewController& page) override;

    void goBack();

private:
    std::shared_ptr<TutorialViewController> self();
    void attach(const std::shared_ptr<platform::ui::PageViewController>& pvc);

    uint64_t sourceType_ = 0;
    std::function<void()> completion_;
    std::shared_ptr<platform::ui::PageViewController> pageViewController_;
    std::shared_ptr<platform::ui::PageControl> pageControl_;
    std::vector<platform::graphics::Image> images_;
};

}  // namespace quendle
