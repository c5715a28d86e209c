// Two settings that live on the phone only, each saved to the application state at once:
//
// TrackpadSettingsViewController ("触控板"): the trackpad orientation, portrait or landscape, with
// a preview of each; every mark (also the one made when the screen opens) records the analytics
// event "UI_Trackpad_Orientation" with {"Orientation": 0|1}.
//
// AccessibilityViewController ("游戏辅助"): the game-toolbar switch; the mirror pages read the
// stored value when they next load.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"

namespace quendle {

// The preview sizes: below 667 points of screen height the areas are the images' heights x 0.8
// plus 28 (portrait) or 38 (landscape) and the image widths 0.8 of the scene's; otherwise the
// scene's own values stay.
struct TrackpadPreviewLayout {
    double portraitAreaHeight = 0, landscapeAreaHeight = 0;
    double portraitImageWidth = 0, landscapeImageWidth = 0;
};
TrackpadPreviewLayout trackpadPreviewLayout(double screenHeight, double portraitImageHeight,
                                            double landscapeImageHeight, const TrackpadPreviewLayout& scene);

class TrackpadSettingsViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kSceneIdentifier = "TrackpadSettingsViewController";
    // The scene's own preview sizes.
    static TrackpadPreviewLayout sceneLayout();
    ~TrackpadSettingsViewController() override;

    int64_t selectedIndex() const { return selectedIndex_; }
    const TrackpadPreviewLayout& previewLayout() const { return layout_; }
    std::shared_ptr<platform::ui::Button> selectionButton(int64_t orientation) const;
    std::shared_ptr<platform::ui::ImageView> selectionIndicator(int64_t orientation) const;
    std::shared_ptr<platform::ui::View> contentContainerView(int64_t orientation) const;

    void loadView() override;
    void viewDidLoad() override;
    void selectAction(platform::ui::Control& sender);

private:
    void layoutPreviews();
    struct Side {
        std::weak_ptr<platform::ui::View> row, content;
        std::weak_ptr<platform::ui::Button> button;
        std::weak_ptr<platform::ui::Label> title;
        std::weak_ptr<platform::ui::ImageView> indicator, image;
    };
    Side sides_[2];
    int64_t selectedIndex_ = -1;
    TrackpadPreviewLayout layout_ = sceneLayout();
};

class AccessibilityViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kSceneIdentifier = "AccessibilityViewController";

    std::shared_ptr<platform::ui::Switch> gameToolbarSwitch() const { return switch_.lock(); }
    std::shared_ptr<platform::ui::Label> gameToolbarTitleLabel() const { return title_.lock(); }
    std::shared_ptr<platform::ui::Label> gameToolbarSubtitleLabel() const { return subtitle_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void enableOrDisableGameToolbar(platform::ui::Control& sender);

private:
    void layOutToolbarRow();

    std::weak_ptr<platform::ui::Switch> switch_;
    std::weak_ptr<platform::ui::Label> title_, subtitle_;
};

void registerAccessibilityScenes();

}  // namespace quendle
