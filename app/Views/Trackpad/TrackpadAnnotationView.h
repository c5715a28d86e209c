// TrackpadAnnotationView: the mark under a finger, four concentric images (big, normal, small and a
// scaling ring in front). It shows and dismisses either at once or in three 0.1 s steps; a request
// that arrives while a step sequence runs is carried out right after it, once, and carries the
// completion of the sequence that was running.
//
// A new mark is invisible (every image at alpha 0) although `currentHidden` is false.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

class TrackpadAnnotationView : public platform::ui::View {
public:
    using Completion = std::function<void()>;

    // A mark at (0, 0) exactly as large as the big image.
    static std::shared_ptr<TrackpadAnnotationView> standardAnnotationView();
    static std::shared_ptr<TrackpadAnnotationView> make(const platform::ui::Rect& frame);

    void showAnimated(bool animated, Completion completion = nullptr);
    void dismissAnimated(bool animated, Completion completion = nullptr);

    bool isAnimating() const { return animating_; }
    bool currentHidden() const { return currentHidden_; }
    bool destinationHidden() const { return destinationHidden_; }
    const std::shared_ptr<platform::ui::ImageView>& bigImageView() const { return big_; }
    const std::shared_ptr<platform::ui::ImageView>& normalImageView() const { return normal_; }
    const std::shared_ptr<platform::ui::ImageView>& smallImageView() const { return small_; }
    const std::shared_ptr<platform::ui::ImageView>& scalingImageView() const { return scaling_; }

    std::string className() const override { return "TrackpadAnnotationView"; }
    explicit TrackpadAnnotationView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void build();
    void setStill(double alpha);  // big, normal and small
    void animateShow(Completion completion);
    void animateDismiss(Completion completion);
    void finish(bool hidden, Completion completion);
    double ratio() const;

    bool animating_ = false, currentHidden_ = false, destinationHidden_ = false;
    std::shared_ptr<platform::ui::ImageView> big_, normal_, small_, scaling_;
};

}  // namespace quendle
