// The small controls and views: slider, switch, progress bar, page dots, spinner and blur.
//
// Slider: a finger on the slider moves the value with it (the track's width spans min..max); while
// it moves, valueChanged is sent for every change when `continuous`, else once on lift when the
// value changed. Values are single-precision, as the platform keeps them, and always within
// min..max. setValue changes the value without an event.
//
// Switch: a tap (touch up inside) flips it and sends valueChanged; setOn sends nothing.
//
// Page control: a tap on the right half moves one page on, on the left half one page back, and
// sends valueChanged when the page changed.
//
// Activity indicator: startAnimating / stopAnimating; hidden while stopped when hidesWhenStopped
// (the default). Nothing is scheduled: the spin is for renderers.
//
// Visual effect view: a blur of the given style over what lies beneath; subviews go into its
// contentView. Pixels come from the renderer.
#pragma once

#include <map>

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {

using graphics::Image;

class Slider : public Control, public DrawsContent {
public:
    static std::shared_ptr<Slider> make(const Rect& frame = {});

    float value() const { return value_; }
    void setValue(float value, bool animated = false);
    float minimumValue() const { return min_; }
    void setMinimumValue(float v);
    float maximumValue() const { return max_; }
    void setMaximumValue(float v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool on) { continuous_ = on; }

    void setThumbImage(Image image, ControlState state = ControlState::Normal) {
        thumb_[state] = std::move(image);
    }
    Image thumbImageForState(ControlState state) const;
    void setMinimumTrackImage(Image image, ControlState state = ControlState::Normal) {
        minTrack_[state] = std::move(image);
    }
    Image minimumTrackImageForState(ControlState state) const;
    void setMaximumTrackImage(Image image, ControlState state = ControlState::Normal) {
        maxTrack_[state] = std::move(image);
    }
    Image maximumTrackImageForState(ControlState state) const;
    std::optional<Color> minimumTrackTintColor() const { return minTint_; }
    void setMinimumTrackTintColor(std::optional<Color> c) { minTint_ = c; }
    std::optional<Color> maximumTrackTintColor() const { return maxTint_; }
    void setMaximumTrackTintColor(std::optional<Color> c) { maxTint_ = c; }

    // Where the thumb sits (its centre's x in the bounds) for the current value.
    double thumbCenterX() const;

    bool beginTracking(const Touch& touch, const Event* event) override;
    bool continueTracking(const Touch& touch, const Event* event) override;
    void endTracking(const Touch* touch, const Event* event) override;
    Size sizeThatFits(Size size) const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit Slider(const Rect& frame = {});  // use make()

private:
    static Image lookup(const std::map<ControlState, Image>& table, ControlState state);
    float clamp(float v) const;
    double trackWidth() const;

    float value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    float valueAtTouch_ = 0;
    float valueBeforeTracking_ = 0;
    double touchStartX_ = 0;
    std::map<ControlState, Image> thumb_, minTrack_, maxTrack_;
    std::optional<Color> minTint_, maxTint_;
};

class Switch : public Control, public DrawsContent {
public:
    static std::shared_ptr<Switch> make(const Rect& frame = {});
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    std::optional<Color> onTintColor() const { return onTint_; }
    void setOnTintColor(std::optional<Color> c) { onTint_ = c; }
    std::optional<Color> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(std::optional<Color> c) { thumbTint_ = c; }

    void endTracking(const Touch* touch, const Event* event) override;
    Size sizeThatFits(Size) const override { return {51, 31}; }
    Size intrinsicContentSize() const override { return {51, 31}; }
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit Switch(const Rect& frame = {});  // use make(); the platform's switch is 51 x 31

private:
    bool on_ = false;
    std::optional<Color> onTint_, thumbTint_;
};

enum class ProgressViewStyle { Default = 0, Bar = 1 };

class ProgressView : public View, public DrawsContent {
public:
    static std::shared_ptr<ProgressView> make(ProgressViewStyle style = ProgressViewStyle::Default);
    ProgressViewStyle progressViewStyle() const { return style_; }
    float progress() const { return progress_; }
    // Clamped to 0..1.
    void setProgress(float progress, bool animated = false);
    std::optional<Color> progressTintColor() const { return progressTint_; }
    void setProgressTintColor(std::optional<Color> c) { progressTint_ = c; }
    std::optional<Color> trackTintColor() const { return trackTint_; }
    void setTrackTintColor(std::optional<Color> c) { trackTint_ = c; }
    Size sizeThatFits(Size size) const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit ProgressView(ProgressViewStyle style = ProgressViewStyle::Default);  // use make()

private:
    ProgressViewStyle style_;
    float progress_ = 0;
    std::optional<Color> progressTint_, trackTint_;
};

class PageControl : public Control, public DrawsContent {
public:
    static std::shared_ptr<PageControl> make(const Rect& frame = {});
    int64_t numberOfPages() const { return pages_; }
    void setNumberOfPages(int64_t n);
    int64_t currentPage() const { return current_; }
    // Clamped to the pages.
    void setCurrentPage(int64_t page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool on);
    std::optional<Color> pageIndicatorTintColor() const { return dotTint_; }
    void setPageIndicatorTintColor(std::optional<Color> c) { dotTint_ = c; }
    std::optional<Color> currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(std::optional<Color> c) { currentTint_ = c; }
    // 7 points a dot, 9 between dots, 37 high.
    static Size sizeForNumberOfPages(int64_t pages);

    void endTracking(const Touch* touch, const Event* event) override;
    Size sizeThatFits(Size) const override { return sizeForNumberOfPages(pages_); }
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit PageControl(const Rect& frame = {});  // use make()

private:
    void updateHidden();
    int64_t pages_ = 0, current_ = 0;
    bool hidesForSinglePage_ = false;
    std::optional<Color> dotTint_, currentTint_;
};

enum class ActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View, public DrawsContent {
public:
    static std::shared_ptr<ActivityIndicatorView> make(
        ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);
    ActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle s);
    std::optional<Color> color() const { return color_; }
    void setColor(std::optional<Color> c) { color_ = c; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return sizeThatFits({}); }
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    explicit ActivityIndicatorView(ActivityIndicatorViewStyle style);  // use make()

private:
    ActivityIndicatorViewStyle style_;
    std::optional<Color> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

enum class BlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

struct BlurEffect {
    BlurEffectStyle style = BlurEffectStyle::Light;
};

class VisualEffectView : public View, public BlursBackground {
public:
    static std::shared_ptr<VisualEffectView> make(std::optional<BlurEffect> effect, const Rect& frame = {});
    const std::optional<BlurEffect>& effect() const { return effect_; }
    void setEffect(std::optional<BlurEffect> effect) { effect_ = effect; }
    // Subviews of the effect view go here; it always fills the effect view.
    const std::shared_ptr<View>& contentView() const { return content_; }
    void layoutSubviews() override;
    std::vector<std::string> dumpAttributes() const override;

    // The blur the renderer applies beneath: radius, tint and saturation by the effect's style.
    double blurRadius() const override;
    Color blurTint() const override;
    double blurSaturation() const override;
    VisualEffectView(std::optional<BlurEffect> effect, const Rect& frame);  // use make()

private:
    std::optional<BlurEffect> effect_;
    std::shared_ptr<View> content_;
};

}  // namespace platform::ui
