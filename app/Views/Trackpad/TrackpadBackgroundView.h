// TrackpadBackgroundView: the trackpad's backdrop. A logo with a one-line caption 7 points under it,
// centred as one block (as wide as the wider of the two), and in front a square guide picture that
// runs a looping 16-frame animation (1.6 s a cycle) when the screen starts it; stopped, it shows
// its first frame. The guide's side is the main screen's shorter side at set-up less 100 points and
// does not change afterwards (rotation included). Guide and block are centred on the view unless
// `keepGuideAbove` names a view that the guide must end above (the control bar's open menu on the
// shortest phones): then both rise together, the block still in the middle of the guide.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

class TrackpadBackgroundView : public platform::ui::View {
public:
    static std::shared_ptr<TrackpadBackgroundView> make(const platform::ui::Rect& frame = {});
    ~TrackpadBackgroundView() override;

    const platform::graphics::Image& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(platform::graphics::Image image);
    const std::string& backgroundTitle() const { return backgroundTitle_; }
    void setBackgroundTitle(std::string title);

    const std::shared_ptr<platform::ui::View>& backgroundContainerView() const { return container_; }
    const std::shared_ptr<platform::ui::ImageView>& backgroundImageView() const { return imageView_; }
    const std::shared_ptr<platform::ui::Label>& backgroundLabel() const { return label_; }
    const std::shared_ptr<platform::ui::ImageView>& guideImageView() const { return guide_; }

    // Keeps the guide's bottom edge `gap` points above `view`'s top (a view of the same window,
    // laid out by constraints).
    void keepGuideAbove(const std::shared_ptr<platform::ui::View>& view, double gap);

    std::string className() const override { return "TrackpadBackgroundView"; }
    explicit TrackpadBackgroundView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void setupDefaults();

    platform::graphics::Image backgroundImage_;
    std::string backgroundTitle_;
    std::shared_ptr<platform::ui::View> container_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::Label> label_;
    std::shared_ptr<platform::ui::ImageView> guide_;
};

}  // namespace quendle
