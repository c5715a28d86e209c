/*
 * Fades concentric images in and out while a ring grows from nothing or shrinks back to it.
 * Animated requests record the wanted state in destinationHidden_ and start a sequence if none is
 * running. Each sequence is a chain of View::animate calls, the next begun in the completion of
 * the one before. finish then compares the state reached with the state wanted and may start the
 * opposite sequence. The blocks hold a shared pointer to the view, so it stays alive until its
 * chain ends.
 */
#include "app/Views/Trackpad/TrackpadAnnotationView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using platform::graphics::AffineTransform;
using platform::ui::ImageView;
using platform::ui::LayoutAttribute;
using platform::ui::View;

namespace {
constexpr double kStep = 0.1;
}

std::shared_ptr<TrackpadAnnotationView> TrackpadAnnotationView::standardAnnotationView() {
    const auto size = platform::ui::imageNamed("TrackpadAnnotationBig.png").size();
    return make({{0, 0}, size});
}

std::shared_ptr<TrackpadAnnotationView> TrackpadAnnotationView::make(const platform::ui::Rect& frame) {
    auto mark = View::create<TrackpadAnnotationView>(frame);
    // Called after creation and not from the constructor, because build needs shared_from_this.
    mark->build();
    return mark;
}

void TrackpadAnnotationView::build() {
    platform::ui::installViewLayout();
    setUserInteractionEnabled(false);
    // The images keep their natural size, so a frame smaller than the big image cuts its edges
    // off.
    setClipsToBounds(true);
    setBackgroundColor(platform::graphics::Color::clear());
    auto self = std::static_pointer_cast<View>(shared_from_this());
    auto image = [&](const char* name) {
        auto v = ImageView::make(platform::ui::imageNamed(name));
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        v->setBackgroundColor(platform::graphics::Color::clear());
        v->setAlpha(0);
        addSubview(v);
        const auto size = v->image().size();
        platform::ui::addConstraints(*this,
                                     {equal(v, LayoutAttribute::CenterX, self, LayoutAttribute::CenterX),
                                      equal(v, LayoutAttribute::CenterY, self, LayoutAttribute::CenterY),
                                      equalToConstant(v, LayoutAttribute::Width, size.width),
                                      equalToConstant(v, LayoutAttribute::Height, size.height)});
        return v;
    };
    // Each call adds its image in front of the earlier ones, so this order is the stacking order.
    // The ring reuses the normal picture, which is why its scales are worked out against the
    // normal width.
    big_ = image("TrackpadAnnotationBig.png");
    normal_ = image("TrackpadAnnotationNormal.png");
    small_ = image("TrackpadAnnotationSmall.png");
    scaling_ = image("TrackpadAnnotationNormal.png");
}

// The scale at which the ring, drawn with the normal picture, is as wide as the small image.
// Widths of 40 and 80 give 0.5; a normal width of 0 gives 0 instead of a division by zero.
double TrackpadAnnotationView::ratio() const {
    const double normal = scaling_->image().size().width;
    return normal > 0 ? small_->image().size().width / normal : 0;
}

void TrackpadAnnotationView::setStill(double alpha) {
    big_->setAlpha(alpha);
    normal_->setAlpha(alpha);
    small_->setAlpha(alpha);
}

void TrackpadAnnotationView::showAnimated(bool animated, Completion completion) {
    // Set for an immediate show too, so that a dismissal still running turns back into a show when
    // it finishes.
    destinationHidden_ = false;
    if (!animated) {
        setStill(1);
        if (completion) completion();
        return;
    }
    // Here the completion runs at once, without waiting for the running sequence to end.
    if (animating_) {
        if (completion) completion();
        return;
    }
    animateShow(std::move(completion));
}

void TrackpadAnnotationView::dismissAnimated(bool animated, Completion completion) {
    if (!animated) {
        if (!animating_) setStill(0);
        if (completion) completion();
        return;
    }
    destinationHidden_ = true;
    if (animating_) return;  // the running sequence takes the request up; this completion is dropped
    animateDismiss(std::move(completion));
}

void TrackpadAnnotationView::animateShow(Completion completion) {
    animating_ = true;
    setStill(0);
    scaling_->setAlpha(1);
    // Set outside an animation block, so it applies at once and the first step grows the ring from
    // a point.
    scaling_->setTransform(AffineTransform::scale(0, 0));
    const double r = ratio();
    auto self = std::static_pointer_cast<TrackpadAnnotationView>(shared_from_this());
    View::animate(
        kStep,
        [self, r] {
            self->small_->setAlpha(0.1);
            // With a ratio of 0.5 the ring reaches a scale of 0.125 in this step and 0.25 in the
            // next. On an 80-point picture that is 20 points, half the width of a 40-point small
            // image.
            self->scaling_->setTransform(AffineTransform::scale(0.25 * r, 0.25 * r));
        },
        [self, r, completion](bool) {
            View::animate(
                kStep,
                [self, r] {
                    self->small_->setAlpha(0.5);
                    self->scaling_->setTransform(AffineTransform::scale(0.5 * r, 0.5 * r));
                },
                [self, completion](bool) {
                    self->scaling_->setAlpha(0);
                    // Put back while the ring is invisible, so the jump to full size is not seen.
                    self->scaling_->setTransform(AffineTransform::identity());
                    View::animate(
                        kStep, [self] { self->setStill(1); },
                        [self, completion](bool) { self->finish(false, completion); });
                });
        });
}

void TrackpadAnnotationView::animateDismiss(Completion completion) {
    animating_ = true;
    setStill(1);
    const double r = ratio();
    auto self = std::static_pointer_cast<TrackpadAnnotationView>(shared_from_this());
    View::animate(
        kStep,
        [self] {
            self->big_->setAlpha(0);
            self->normal_->setAlpha(0);
            self->small_->setAlpha(0.5);
        },
        [self, r, completion](bool) {
            self->scaling_->setAlpha(1);
            // The ring appears at the size where the show sequence drops it, half the small
            // image's width, and shrinks to nothing from there.
            self->scaling_->setTransform(AffineTransform::scale(0.5 * r, 0.5 * r));
            View::animate(
                kStep,
                [self] {
                    self->small_->setAlpha(0.1);
                    self->scaling_->setTransform(AffineTransform::scale(0, 0));
                },
                [self, completion](bool) {
                    self->scaling_->setAlpha(0);
                    self->scaling_->setTransform(AffineTransform::identity());
                    View::animate(
                        kStep, [self] { self->small_->setAlpha(0); },
                        [self, completion](bool) { self->finish(true, completion); });
                });
        });
}

void TrackpadAnnotationView::finish(bool hidden, Completion completion) {
    // Both flags are settled before anything else runs, so a completion that makes a new request
    // finds the mark idle. Example: a dismissal asked for during a show arrives here with hidden
    // false and destinationHidden_ true, so animateDismiss follows, and the show's completion runs
    // when the mark has gone.
    currentHidden_ = hidden;
    animating_ = false;
    if (currentHidden_ != destinationHidden_) {
        if (destinationHidden_)
            animateDismiss(std::move(completion));
        else
            animateShow(std::move(completion));
        return;
    }
    if (completion) completion();
}

}  // namespace quendle
