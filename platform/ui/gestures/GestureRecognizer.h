// GestureRecognizer: turns the touches of a view (and of its subviews) into a gesture.
//
// A recogniser is attached to a view with View::addGestureRecognizer. Every touch that begins on
// that view or on one of its descendants is shown to it, frame by frame, before the view itself
// gets the touch (see GestureArena.h for the order and for how several recognisers compete). A
// recogniser starts out `Possible`; a discrete one (tap, swipe) then either fails or ends
// ("recognised"); a continuous one (long press, pan, pinch) begins, changes, and ends or is
// cancelled. After the touches of its gesture are gone and it reached a final state it is reset to
// `Possible` for the next gesture.
//
// Targets and actions: each state change into Began, Changed, Ended or Cancelled calls every action
// once, in the order added. A target is held weakly: its action is skipped once the target is gone.
// The delegate is held weakly too.
//
// Touch delivery to the view:
//   - `cancelsTouchesInView` (default on): when the recogniser recognises, the view's touches of
//     the gesture are cancelled (touchesCancelled) and the view gets nothing more of them;
//   - `delaysTouchesBegan` (default off): the view gets no touch of the gesture while the recogniser
//     may still recognise; when it fails the held phases are delivered, when it recognises they are
//     dropped;
//   - `delaysTouchesEnded` (default on): a touch's end is held while the recogniser may still
//     recognise (a double tap waiting for its second tap); on failure it is delivered, on
//     recognition the view's touch is cancelled instead.
//
// Failure requirements: `requireGestureRecognizerToFail(other)` keeps this recogniser `Possible`
// while `other` may still recognise; it recognises once `other` fails and fails when `other`
// recognises. The delegate can add such requirements (`shouldRequireFailureOf`,
// `shouldBeRequiredToFailBy`) and allow two recognisers to recognise together.
//
// Thresholds come from the GestureSettings given at construction (GestureSettings::standard()
// unless told otherwise). Timers (a long press's duration, the wait for a further tap) run on the
// main run loop in the common modes, are due at a time measured from the touch's own time stamp,
// and die with the recogniser and at each reset.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Types.h"
#include "platform/ui/gestures/GestureSettings.h"

namespace platform {
class Timer;
}

namespace platform::ui {

enum class GestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
// A discrete recogniser that recognised is in the Ended state.
inline constexpr GestureRecognizerState kGestureRecognized = GestureRecognizerState::Ended;

const char* toString(GestureRecognizerState state);

class GestureRecognizer;

// The questions a recogniser asks its delegate. Every answer has the platform's default.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    // Asked when the recogniser is about to leave Possible (begin or recognise); false fails it.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& /*recognizer*/) { return true; }
    // Asked for each touch that begins on the recogniser's view or below; false hides the touch.
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& /*recognizer*/, const Touch& /*touch*/) {
        return true;
    }
    // Whether both may recognise at once (either delegate saying yes is enough).
    virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer& /*recognizer*/,
                                                                GestureRecognizer& /*other*/) {
        return false;
    }
    // Whether `recognizer` waits for `other` to fail.
    virtual bool gestureRecognizerShouldRequireFailureOf(GestureRecognizer& /*recognizer*/,
                                                         GestureRecognizer& /*other*/) {
        return false;
    }
    // Whether `other` waits for `recognizer` to fail.
    virtual bool gestureRecognizerShouldBeRequiredToFailBy(GestureRecognizer& /*recognizer*/,
                                                           GestureRecognizer& /*other*/) {
        return false;
    }
};

class GestureRecognizer : public Object {
public:
    using State = GestureRecognizerState;
    using Action = std::function<void(GestureRecognizer& recognizer)>;

    ~GestureRecognizer() override;

    State state() const { return state_; }
    // A disabled recogniser gets no touches; disabling one mid-gesture cancels it (an active one
    // tells its targets Cancelled) and resets it.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    // The view it is attached to (null when none).
    std::shared_ptr<View> view() const { return view_.lock(); }
    const GestureSettings& settings() const { return settings_; }
    // Discrete recognisers go Possible -> Ended; continuous ones Possible -> Began -> Changed...
    virtual bool isContinuous() const = 0;

    // ---------------------------------------------------------------- targets and actions
    // `target` is held weakly; the action runs only while it lives.
    void addTarget(const std::shared_ptr<Object>& target, Action action);
    // Member-function form: calls (target->*method)(recognizer) when the recogniser is an R.
    template <class T, class R>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(R&)) {
        std::weak_ptr<T> weak = target;
        addTarget(std::static_pointer_cast<Object>(target), [weak, method](GestureRecognizer& recognizer) {
            auto t = weak.lock();
            auto* r = dynamic_cast<R*>(&recognizer);
            if (t && r) ((*t).*method)(*r);
        });
    }
    // An action without a target (kept until removed with removeTarget(nullptr)).
    void addAction(Action action);
    // Removes the actions of `target` (null: every action).
    void removeTarget(const Object* target);
    size_t actionCount() const { return actions_.size(); }

    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<GestureRecognizerDelegate>& delegate) { delegate_ = delegate; }

    // ---------------------------------------------------------------- touch delivery to the view
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool on) { delaysTouchesBegan_ = on; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool on) { delaysTouchesEnded_ = on; }

    // ---------------------------------------------------------------- failure requirements
    // Held weakly: a required recogniser that is gone counts as failed.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    std::vector<std::shared_ptr<GestureRecognizer>> requiredToFail() const;

    // ---------------------------------------------------------------- where
    // The gesture's location (the centroid of its touches, or where a discrete gesture was made)
    // in `view`'s coordinates (null: the window's).
    Point locationInView(const std::shared_ptr<View>& view) const;
    // The touches of the gesture still on the screen.
    size_t numberOfTouches() const { return liveTouches_.size(); }
    Point locationOfTouch(size_t index, const std::shared_ptr<View>& view) const;

    std::string description() const override;
    // The class name shown in traces ("TapGestureRecognizer").
    virtual std::string className() const = 0;

    // ---------------------------------------------------------------- observation (tests, traces)
    // Called on every state change, also the reset to Possible after a final state.
    using StateObserver = std::function<void(const GestureRecognizer& recognizer, State from, State to)>;
    // Returns the observer replaced.
    static StateObserver setStateObserver(StateObserver observer);

protected:
    explicit GestureRecognizer(const GestureSettings& settings);

    // The touches of this frame, grouped by phase. Touches stay the recogniser's until they end.
    virtual void touchesBegan(const TouchSet& /*touches*/, const Event& /*event*/) {}
    virtual void touchesMoved(const TouchSet& /*touches*/, const Event& /*event*/) {}
    virtual void touchesEnded(const TouchSet& /*touches*/, const Event& /*event*/) {}
    virtual void touchesCancelled(const TouchSet& /*touches*/, const Event& /*event*/) {}
    // Back to the start of a gesture (timers are already gone).
    virtual void reset() {}
    // True between the taps of a multi-tap gesture: no touch is down, yet the gesture goes on.
    virtual bool isAwaitingFurtherTouches() const { return false; }
    // True for a recogniser that leaves a control's own taps to the control.
    virtual bool yieldsToControls() const { return false; }
    // A timer started with startTimer fell due.
    virtual void timerFired(int /*tag*/) {}

    // Asks for a state change. It takes effect when the current frame (or timer) has been shown
    // to every recogniser: failure at once; leaving Possible only when the failure requirements,
    // the delegate and the competing recognisers allow it.
    void setState(State state);
    // The wanted state not yet applied (none when nothing is asked).
    std::optional<State> requestedState() const { return requested_; }
    // The touches of the gesture still down (order of arrival) and the gesture's centroid of them.
    const TouchSet& touches() const { return liveTouches_; }
    static Point centroid(const TouchSet& touches);
    // Sets where the gesture is (window coordinates); by default the centroid of the touches at
    // each frame.
    void setLocation(Point windowPoint) { location_ = windowPoint; }
    // Time stamp of the latest frame shown to this recogniser.
    double lastEventTime() const { return lastEventTime_; }
    // One-shot timer due at the Clock up-time `dueTime` (replacing the timer with the same tag).
    void startTimer(double dueTime, int tag);
    void cancelTimer(int tag);
    void cancelAllTimers();

private:
    friend class GestureEngine;  // the arena's machinery (GestureArena.cpp)
    struct Entry {
        bool hasTarget = false;
        const Object* targetIdentity = nullptr;
        std::weak_ptr<Object> target;
        Action action;
    };
    void sendActions();

    GestureSettings settings_;
    State state_ = State::Possible;
    std::optional<State> requested_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    bool delaysTouchesEnded_ = true;
    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<Entry> actions_;
    std::vector<std::weak_ptr<GestureRecognizer>> requires_;
    std::vector<std::pair<int, std::shared_ptr<platform::Timer>>> timers_;
    // The gesture in progress: every touch it saw (until reset) and those still down.
    TouchSet gestureTouches_;
    TouchSet liveTouches_;
    Point location_;
    double lastEventTime_ = 0;
    bool ignoreRequirements_ = false;  // set when a failure-requirement cycle had to be broken
    uint64_t participation_ = 0;       // order in which it joined the current gestures
};

}  // namespace platform::ui
