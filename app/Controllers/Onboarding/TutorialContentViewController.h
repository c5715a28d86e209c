// TutorialContentViewController: one page of the tutorial: a picture, a title and a subtitle, and a
// placeholder near the bottom over which the tutorial lays its page dots. Its spacing follows the
// screen's height (see `applyScreenConstants`); after each layout pass it tells its delegate.
// Storyboard "Tutorial", identifier "TutorialContentViewController".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/graphics/Image.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

class TutorialContentViewController;

// A text of the tutorial in the user's language, the text itself when it has no translation.
std::string localizedTutorialText(std::string_view text);

class TutorialContentViewControllerDelegate {
public:
    virtual ~TutorialContentViewControllerDelegate() = default;
    virtual void tutorialContentViewControllerDidLayout(TutorialContentViewController& controller) = 0;
};

// The page's spacing in points: what the scene's constraints hold.
struct TutorialPageConstants {
    double titleLeading = 20;
    double titleTrailing = 20;
    double imageViewTop = 38;
    double pageControlPlaceholderBottom = 12;
};

class TutorialContentViewController : public platform::ui::ViewController {
public:
    static constexpr double kPageControlPlaceholderHeight = 37;

    // The page's title and subtitle, by page index (4 and beyond: the last page's texts), before
    // localisation.
    static const char* titleForPage(uint64_t pageIndex);
    static const char* subtitleForPage(uint64_t pageIndex);
    // The spacing for a screen `screenHeight` points high and a tutorial of `sourceType`.
    static TutorialPageConstants constantsFor(double screenHeight, uint64_t sourceType);

    std::weak_ptr<TutorialContentViewControllerDelegate> delegate;
    platform::graphics::Image image;
    uint64_t sourceType = 0;
    uint64_t pageIndex = 0;
    int64_t numberOfPages = 0;

    // Outlets of the scene.
    std::weak_ptr<platform::ui::View> headerContainerView, descriptionContainerView, pageControlPlaceholder;
    std::weak_ptr<platform::ui::Label> titleLabel, subtitleLabel;
    std::weak_ptr<platform::ui::ImageView> imageView;

    const TutorialPageConstants& constants() const { return constants_; }

    void loadView() override;
    void viewDidLoad() override;
    // The scene's layout with the current constants; then the delegate hears of it.
    void layoutPage();

private:
    TutorialPageConstants constants_;
};

}  // namespace quendle
