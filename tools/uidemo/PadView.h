// A surface that turns fingers into gestures: tap (waiting for the others to fail), long press,
// pan and pinch. Every state change a recogniser reports is logged with its location in the pad
// and, for the recognisers that measure one, its velocity (pan: points per second; pinch: scale
// per second). None of them cancels the pad's own touches. The pad draws a caption and a mark for
// each finished gesture (a dot per tap, a ring per long press, a line per drag, the fingers' span
// per pinch), so a screenshot shows what happened.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/render/Renderer.h"
#include "tools/uidemo/DemoLog.h"

namespace uidemo {

class PadView : public platform::ui::View, public platform::ui::DrawsContent {
public:
    static std::shared_ptr<PadView> make(const platform::ui::Rect& frame, DemoLog& log);
    explicit PadView(const platform::ui::Rect& frame) : View(frame) {}

    void drawContent(platform::graphics::Context& context, const platform::ui::Rect& bounds) const override;

private:
    struct Mark {
        enum class Kind { Tap, LongPress, Drag, Pinch } kind;
        platform::ui::Point at;
        platform::ui::Point from;  // drag: where it started
        double radius = 0;         // pinch: the span at the end
    };
    void watch(const std::shared_ptr<platform::ui::GestureRecognizer>& recognizer, DemoLog& log);
    void note(const platform::ui::GestureRecognizer& recognizer);

    std::vector<Mark> marks_;
    platform::ui::Point dragStart_;
};

}  // namespace uidemo
