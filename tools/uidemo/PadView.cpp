/*
 * Logs what four gesture recognisers report on one view and keeps marks that show the result.
 * make() builds the pad, attaches the recognisers and calls watch() for each, which adds an action
 * holding the pad weakly and the log by reference. When a recogniser fires, that action first
 * writes a line and then calls note(), which updates marks_ and asks for a redraw; drawContent()
 * later paints the marks from marks_ alone. The log therefore has to outlive the pad and its
 * recognisers.
 */
#include "tools/uidemo/PadView.h"

#include <cmath>
#include <string>

#include "platform/graphics/Text.h"
#include "platform/ui/DumpText.h"
#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"

namespace uidemo {

using namespace platform::ui;

namespace {
// Rounded to 1/100 so that a log line does not depend on the last bits of a least-squares fit.
std::string num(double v) {
    double r = std::round(v * 100) / 100;
    // -0.001 rounds to negative zero, which equals 0, so the test turns it into a plain 0 with no
    // minus sign.
    return detail::number(r == 0 ? 0 : r);
}
std::string pair(Point p) { return "(" + num(p.x) + " " + num(p.y) + ")"; }

// "TapGestureRecognizer" -> "tap"
std::string shortName(const GestureRecognizer& r) {
    std::string name = r.className();
    if (auto at = name.find("GestureRecognizer"); at != std::string::npos) name.erase(at);
    std::string out;
    for (char c : name) {
        // The space goes before each capital but the first: LongPress becomes "long press". The
        // cast is needed because isupper() is undefined for negative char values.
        if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) out += ' ';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}
}  // namespace

// watch() calls shared_from_this(), so this wiring can run only once a shared_ptr owns the pad,
// not in the constructor.
std::shared_ptr<PadView> PadView::make(const Rect& frame, DemoLog& log) {
    auto pad = View::create<PadView>(frame);
    pad->setAccessibilityIdentifier("pad");
    pad->setMultipleTouchEnabled(true);
    pad->setBackgroundColor(Color::rgba(0.93, 0.95, 1.0));

    auto tap = TapGestureRecognizer::make();
    auto longPress = LongPressGestureRecognizer::make();
    auto pan = PanGestureRecognizer::make();
    pan->setMaximumNumberOfTouches(1);
    auto pinch = PinchGestureRecognizer::make();
    for (const std::shared_ptr<GestureRecognizer>& r : {std::shared_ptr<GestureRecognizer>(tap),
                                                        std::shared_ptr<GestureRecognizer>(longPress),
                                                        std::shared_ptr<GestureRecognizer>(pan),
                                                        std::shared_ptr<GestureRecognizer>(pinch)}) {
        r->setCancelsTouchesInView(false);
        pad->addGestureRecognizer(r);
        pad->watch(r, log);
    }
    // A tap is a tap only when the finger did nothing else.
    tap->requireGestureRecognizerToFail(longPress);
    tap->requireGestureRecognizerToFail(pan);
    tap->requireGestureRecognizerToFail(pinch);
    return pad;
}

void PadView::watch(const std::shared_ptr<GestureRecognizer>& recognizer, DemoLog& log) {
    // The pad holds its recognisers and they hold this action; a shared_ptr captured here would
    // close the cycle and keep the pad alive for good.
    std::weak_ptr<PadView> weakPad = std::static_pointer_cast<PadView>(shared_from_this());
    recognizer->addAction([weakPad, &log](GestureRecognizer& r) {
        auto pad = weakPad.lock();
        if (!pad) return;
        std::string line = "pad: " + shortName(r) + " " + toString(r.state()) + " at " +
                           pair(r.locationInView(pad)) + " touches " + std::to_string(r.numberOfTouches());
        if (auto* p = dynamic_cast<PanGestureRecognizer*>(&r)) {
            line += " translation " + pair(p->translationInView(pad)) + " velocity " + pair(p->velocityInView(pad));
        } else if (auto* p = dynamic_cast<PinchGestureRecognizer*>(&r)) {
            line += " scale " + num(p->scale()) + " velocity " + num(p->velocity());
        }
        log.add(line);
        pad->note(r);
    });
}

void PadView::note(const GestureRecognizer& r) {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    Point at = r.locationInView(self);
    auto state = r.state();
    if (dynamic_cast<const TapGestureRecognizer*>(&r)) {
        if (state == GestureRecognizerState::Ended) marks_.push_back({Mark::Kind::Tap, at, {}, 0});
    } else if (dynamic_cast<const LongPressGestureRecognizer*>(&r)) {
        // Marked at Began, while the finger is still down; later states leave the ring where it
        // was.
        if (state == GestureRecognizerState::Began) marks_.push_back({Mark::Kind::LongPress, at, {}, 0});
    } else if (auto* pan = dynamic_cast<const PanGestureRecognizer*>(&r)) {
        Point t = pan->translationInView(self);
        // By the time a pan begins the finger has moved, so the translation is taken off: at (80,
        // 500) with translation (20, 0) the start is (60, 500). It is kept for the mark made at
        // Ended.
        if (state == GestureRecognizerState::Began) dragStart_ = {at.x - t.x, at.y - t.y};
        if (state == GestureRecognizerState::Ended) marks_.push_back({Mark::Kind::Drag, at, dragStart_, 0});
    } else if (dynamic_cast<const PinchGestureRecognizer*>(&r)) {
        bool began = state == GestureRecognizerState::Began;
        // locationOfTouch(1) needs a second finger. Ended is left out, so the mark keeps the span
        // of the last change.
        if ((began || state == GestureRecognizerState::Changed) && r.numberOfTouches() >= 2) {
            Point a = r.locationOfTouch(0, self), b = r.locationOfTouch(1, self);
            // Half the distance: fingers at x 110 and 270 on one height are 160 apart, so the
            // radius is 80.
            Mark mark{Mark::Kind::Pinch, at, {}, std::hypot(a.x - b.x, a.y - b.y) / 2};
            // One pinch keeps one mark: Began adds it and a change overwrites it, unless the last
            // mark is of another kind.
            if (began || marks_.empty() || marks_.back().kind != Mark::Kind::Pinch)
                marks_.push_back(mark);
            else
                marks_.back() = mark;
        }
    }
    setNeedsDisplay();
}

void PadView::drawContent(platform::graphics::Context& c, const Rect& bounds) const {
    using platform::graphics::Path;
    platform::graphics::TextStyle caption;
    caption.font = platform::graphics::Font::systemFont(15);
    caption.color = Color::white(0.45);
    caption.alignment = platform::graphics::TextAlignment::Center;
    platform::graphics::drawText(c, "Tap, hold, drag or pinch", {0, 16, bounds.size.width, 24}, caption);

    const Color ink = Color::rgba(0.0, 0.48, 1.0);
    // Marks are drawn oldest first, so newer ones cover older ones; none is ever removed.
    for (const auto& m : marks_) {
        switch (m.kind) {
            case Mark::Kind::Tap:
                c.setFillColor(ink);
                c.fillEllipse({m.at.x - 8, m.at.y - 8, 16, 16});
                break;
            case Mark::Kind::LongPress:
                c.setStrokeColor(Color::rgba(0.9, 0.3, 0.2));
                c.setLineWidth(3);
                c.strokePath(Path::ellipse({m.at.x - 18, m.at.y - 18, 36, 36}));
                break;
            case Mark::Kind::Drag: {
                c.setStrokeColor(Color::rgba(0.2, 0.65, 0.3));
                c.setLineWidth(4);
                c.setLineCap(platform::graphics::LineCap::Round);
                c.strokePath(Path().moveTo(m.from).lineTo(m.at));
                c.setFillColor(Color::rgba(0.2, 0.65, 0.3));
                c.fillPath(Path().moveTo({m.at.x + 10, m.at.y}).lineTo({m.at.x - 4, m.at.y - 8})
                               .lineTo({m.at.x - 4, m.at.y + 8}).close());
                break;
            }
            case Mark::Kind::Pinch:
                c.setStrokeColor(Color::rgba(0.55, 0.3, 0.8));
                c.setLineWidth(2);
                c.setLineDash({6, 4});
                c.strokePath(Path::ellipse({m.at.x - m.radius, m.at.y - m.radius, 2 * m.radius, 2 * m.radius}));
                // The dash stays set on the context, and without this reset the rings and lines
                // drawn after it would be dashed too.
                c.setLineDash({});
                break;
        }
    }
}

}  // namespace uidemo
