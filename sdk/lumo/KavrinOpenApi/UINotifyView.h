// UINotifyView: the SDK's small rounded notice (a picture and a line of text over a translucent
// black plate). `presentWithDuration` fades it in over `speed` seconds, holds it `duration` seconds,
// fades it out and runs the completion; an interrupted fade stops the cycle with `isAnimating`
// still set and no completion. The notice never sizes itself to its text and never leaves its
// superview on its own: its owner places and removes it.
//
// performBlockAfterDelay runs a block on the current run loop after a delay (0: the next turn).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

namespace lumo {

void performBlockAfterDelay(std::function<void()> block, double delay);

class UINotifyView : public platform::ui::View {
public:
    using Image = platform::graphics::Image;
    using Completion = std::function<void()>;

    static std::shared_ptr<UINotifyView> notifyViewWithImage(const std::optional<Image>& image,
                                                             const std::optional<std::string>& text);
    static platform::graphics::Rect defaultFrame() { return {0, 0, 280, 45}; }

    // The view argument is not used: the caller adds the notice to its view and places it first.
    void presentWithDuration(double duration, double speed, const std::shared_ptr<platform::ui::View>& inView,
                             Completion completion);
    void fadeAfter(double delay, double speed, Completion completion);

    bool isAnimating() const { return isAnimating_; }
    void setIsAnimating(bool value) { isAnimating_ = value; }
    double destinationOpacity() const { return destinationOpacity_; }
    void setDestinationOpacity(double value) { destinationOpacity_ = value; }
    double currentOpacity() const { return currentOpacity_; }
    // Picture and text fully opaque for any opacity above 0; the plate black at that opacity.
    void setCurrentOpacity(double opacity);
    const std::optional<Image>& image() const { return image_; }
    void setImage(const std::optional<Image>& image);
    const std::optional<std::string>& text() const { return text_; }
    void setText(const std::optional<std::string>& text);
    double roundness() const { return roundness_; }
    void setRoundness(double value);
    platform::graphics::Color borderColor() const { return borderColor_; }
    void setBorderColor(platform::graphics::Color color);
    // Picture and text side by side, centred together on the plate.
    void ajustTextAndImagePosition();

    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<platform::ui::Label>& textLabel() const { return textLabel_; }

    explicit UINotifyView(const platform::graphics::Rect& frame);  // use notifyViewWithImage

private:
    void build(const std::optional<Image>& image, const std::optional<std::string>& text);
    double textWidth() const;

    bool isAnimating_ = false;
    double destinationOpacity_ = 0.75;
    double currentOpacity_ = 0;
    std::optional<Image> image_;
    double roundness_ = 10.0;
    platform::graphics::Color borderColor_ = platform::graphics::Color::clear();
    std::optional<std::string> text_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::Label> textLabel_;
};

}  // namespace lumo
