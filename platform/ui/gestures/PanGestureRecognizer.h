// PanGestureRecognizer: fingers dragged across the view (continuous).
//
// It begins once at least `minimumNumberOfTouches` fingers are down (more than
// `maximumNumberOfTouches` fails it) and their centroid has moved `panStartDistance` or more from
// where the gesture started; then every move changes it, and it ends when fewer than the minimum
// remain. Touches beyond the maximum that come down once it began are ignored.
//
// Translation: how far the centroid moved since the fingers came down (so at Began it already holds
// the start distance), continuous when a finger comes or goes (the reference is re-based), and set
// anew with `setTranslation`. Velocity: of the translation, by least squares over the recent samples
// (see VelocityTracker); zero once the fingers rest. Both are reported in a view's coordinates
// (null: the window's).
#pragma once

#include <limits>

#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/gestures/VelocityTracker.h"

namespace platform::ui {

class PanGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PanGestureRecognizer> make(const GestureSettings& settings = GestureSettings::standard());

    int minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(int n) { minTouches_ = n < 1 ? 1 : n; }
    int maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(int n) { maxTouches_ = n < 1 ? 1 : n; }

    Point translationInView(const std::shared_ptr<View>& view) const;
    void setTranslation(Point translation, const std::shared_ptr<View>& view);
    Point velocityInView(const std::shared_ptr<View>& view) const;

    bool isContinuous() const override { return true; }
    std::string className() const override { return "PanGestureRecognizer"; }

    explicit PanGestureRecognizer(const GestureSettings& settings) : GestureRecognizer(settings), tracker_(settings) {}

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    // The tracked fingers (those beyond the maximum after the pan began are left out).
    TouchSet fingers() const;
    void rebase(const TouchSet& fingers);
    Point rawTranslation() const;

    int minTouches_ = 1;
    int maxTouches_ = std::numeric_limits<int>::max();
    std::vector<const Touch*> ignored_;
    Point origin_;       // window point the translation is measured from
    Point offset_;       // translation carried over from earlier finger sets and setTranslation
    VelocityTracker tracker_;
};

// Converts a vector (a translation or a velocity) from window coordinates into `view`'s.
Point convertVectorFromWindow(Point vector, const std::shared_ptr<View>& view);
Point convertVectorToWindow(Point vector, const std::shared_ptr<View>& view);

}  // namespace platform::ui
