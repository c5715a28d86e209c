// GestureEngine: the machinery behind GestureArena (internal to the gesture library).
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "platform/ui/Window.h"
#include "platform/ui/gestures/GestureRecognizer.h"

namespace platform::ui {

class GestureEngine final : public TouchFrameHook {
public:
    static const std::shared_ptr<GestureEngine>& shared();
    void install();
    void resetAll();

    TouchSet filterTouches(Window& window, const Event& event, const TouchSet& touches) override;
    void attached(View& view, GestureRecognizer& recognizer, bool added);
    void timerFired(GestureRecognizer& recognizer, int tag);
    // Cancels (active) or drops (possible) the recogniser's gesture and resets it; then resolves
    // the others unless a dispatch is under way.
    void withdraw(GestureRecognizer& recognizer);

    size_t trackedTouchCount() const { return records_.size(); }
    size_t participantCount() const;

private:
    using State = GestureRecognizerState;
    using RecognizerPtr = std::shared_ptr<GestureRecognizer>;
    enum class Verdict { Go, Wait, Fail };
    struct TouchRecord {
        TouchPtr touch;
        std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
        std::vector<TouchPhase> held;  // phases kept from the view, oldest first
        bool viewBegan = false, viewDone = false, withheld = false, touchDone = false;
    };
    struct Delivery {
        TouchPtr touch;
        TouchPhase phase;
    };

    TouchRecord* find(const Touch* touch);
    void beginTouch(const TouchPtr& touch);
    std::vector<RecognizerPtr> participants();
    void join(const RecognizerPtr& recognizer);
    bool usable(const GestureRecognizer& recognizer) const;
    void validate();
    void abort(GestureRecognizer& recognizer);
    void resetRecognizer(GestureRecognizer& recognizer);

    void resolve(const Event* event);
    Verdict verdict(GestureRecognizer& r, const std::vector<RecognizerPtr>& parts);
    std::vector<RecognizerPtr> requirementsOf(GestureRecognizer& r, const std::vector<RecognizerPtr>& parts);
    bool breakCycle(const std::vector<RecognizerPtr>& parts);
    void excludeOthers(GestureRecognizer& winner, const std::vector<RecognizerPtr>& parts);
    void transition(GestureRecognizer& r, State to);

    bool holds(const TouchRecord& record, TouchPhase phase) const;
    void cancelViewTouches(GestureRecognizer& r, const Event* event);
    void flushHeld(const Event* event);
    void deliverToViews(const std::vector<Delivery>& deliveries, const Event* event);
    void cleanup();

    std::list<TouchRecord> records_;  // a list: records stay put while frames add and drop others
    std::vector<std::weak_ptr<GestureRecognizer>> participants_;
    uint64_t nextParticipation_ = 1;
    int dispatching_ = 0;
    int resolving_ = 0;
};

}  // namespace platform::ui
