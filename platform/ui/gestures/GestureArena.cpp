/*
 * Decides which gesture recognisers win a window's touches and how much of those touches the views
 * still see. A frame enters through filterTouches, which ties new touches to the recognisers up
 * their view chain, lets those recognisers look, and calls resolve to grant or refuse the states
 * they requested. What comes back is the views' share, while touches held earlier go to the views
 * directly. Timers and detached recognisers lead to resolve as well. The records and the
 * participant list are shared by these paths, and two depth counters keep one resolve from being
 * started inside another.
 */
#include "platform/ui/gestures/GestureArena.h"

#include <algorithm>
#include <string>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/ui/Control.h"
#include "platform/ui/gestures/GestureEngine.h"

namespace platform::ui {

namespace {
using State = GestureRecognizerState;

bool isActive(State s) { return s == State::Began || s == State::Changed; }
bool isFinal(State s) { return s == State::Ended || s == State::Cancelled || s == State::Failed; }
// Ended counts because a recogniser that is not continuous goes straight from Possible to Ended,
// and it must still shut out its competitors.
bool hasRecognized(State s) { return isActive(s) || s == State::Ended; }

bool contains(const TouchSet& set, const Touch* t) {
    return std::any_of(set.begin(), set.end(), [&](const TouchPtr& p) { return p.get() == t; });
}

bool sharesTouch(const TouchSet& aTouches, const TouchSet& bTouches) {
    for (auto& t : aTouches)
        if (contains(bTouches, t.get())) return true;
    return false;
}

// Being local to the function, the slot is built on first use. The reference lets
// setStateObserver() swap the value in place.
GestureRecognizer::StateObserver& observerSlot() {
    static GestureRecognizer::StateObserver observer;
    return observer;
}
}  // namespace

// ------------------------------------------------------------------------------------ public face

void GestureArena::install() { GestureEngine::shared()->install(); }
void GestureArena::resetForTesting() { GestureEngine::shared()->resetAll(); }
size_t GestureArena::trackedTouchCount() { return GestureEngine::shared()->trackedTouchCount(); }
size_t GestureArena::participantCount() { return GestureEngine::shared()->participantCount(); }

// Hands back the previous observer, so a caller can restore it afterwards.
GestureRecognizer::StateObserver GestureRecognizer::setStateObserver(StateObserver observer) {
    return std::exchange(observerSlot(), std::move(observer));
}

// ------------------------------------------------------------------------------------ set-up

const std::shared_ptr<GestureEngine>& GestureEngine::shared() {
    static const std::shared_ptr<GestureEngine> engine = std::make_shared<GestureEngine>();
    return engine;
}

void GestureEngine::install() {
    if (Window::touchFrameHook() != shared()) Window::setTouchFrameHook(shared());
    // The attach hook is a plain function; installing it again when it is already ours is harmless.
    static bool attachInstalled = false;
    if (!attachInstalled) {
        View::setRecognizerAttachHook(
            [](View& view, GestureRecognizer& recognizer, bool added) { shared()->attached(view, recognizer, added); });
        attachInstalled = true;
    }
}

void GestureEngine::resetAll() {
    // The recognisers are reset before the lists are cleared, since the list is the way to reach
    // them.
    for (auto& r : participants()) resetRecognizer(*r);
    participants_.clear();
    records_.clear();
}

size_t GestureEngine::participantCount() const {
    return std::count_if(participants_.begin(), participants_.end(), [](auto& w) { return !w.expired(); });
}

GestureEngine::TouchRecord* GestureEngine::find(const Touch* touch) {
    for (auto& r : records_)
        if (r.touch.get() == touch) return &r;
    return nullptr;
}

// Drops expired entries and returns strong pointers. Callers walk this copy, so a callback that
// joins or removes a recogniser does not disturb their loop, and no recogniser in it dies halfway.
std::vector<GestureEngine::RecognizerPtr> GestureEngine::participants() {
    std::vector<RecognizerPtr> out;
    std::erase_if(participants_, [](auto& w) { return w.expired(); });
    for (auto& w : participants_)
        if (auto r = w.lock()) out.push_back(r);
    return out;
}

void GestureEngine::join(const RecognizerPtr& r) {
    for (auto& w : participants_)
        if (w.lock() == r) return;
    // The number gives the order of joining, which resolve() sorts by. Zero is kept for "not in a
    // gesture", as verdict() relies on when it looks at requirements.
    r->participation_ = nextParticipation_++;
    participants_.push_back(r);
}

// A recogniser counts while it is enabled, its view is in a window and that view still lists it.
// Delegates and actions can change these facts, so the test is repeated after callbacks.
bool GestureEngine::usable(const GestureRecognizer& r) const {
    auto v = r.view_.lock();
    if (!v || !r.enabled_ || !v->window()) return false;
    auto& list = v->gestureRecognizers();
    return std::any_of(list.begin(), list.end(), [&](auto& p) { return p.get() == &r; });
}

// ------------------------------------------------------------------------------------ attach, withdraw

void GestureEngine::attached(View& view, GestureRecognizer& r, bool added) {
    auto self = std::static_pointer_cast<GestureRecognizer>(r.shared_from_this());
    if (added) {
        auto old = r.view_.lock();
        // A recogniser lives on one view: adding it elsewhere takes it from the first.
        if (old && old.get() != &view) old->removeGestureRecognizer(self);
        // Set after the removal above: a removal reported for the old view must find view_ still
        // naming it, or the check below would ignore it and skip the withdrawal.
        r.view_ = std::static_pointer_cast<View>(view.shared_from_this());
        return;
    }
    if (r.view_.lock().get() != &view) return;
    withdraw(r);
    r.view_.reset();
}

void GestureEngine::withdraw(GestureRecognizer& r) {
    abort(r);
    // During a frame, filterTouches() resolves later, and during a resolve the running loop
    // carries on, so a new one starts just when neither is under way.
    if (!dispatching_ && !resolving_) resolve(nullptr);
}

// An active recogniser passes through Cancelled, so its targets hear the end of what they saw
// begin. One that is still Possible is reset without any action being sent.
void GestureEngine::abort(GestureRecognizer& r) {
    r.cancelAllTimers();
    r.requested_.reset();
    if (isActive(r.state_)) transition(r, State::Cancelled);
    resetRecognizer(r);
    std::erase_if(participants_, [&](auto& w) {
        auto p = w.lock();
        return !p || p.get() == &r;
    });
}

void GestureEngine::resetRecognizer(GestureRecognizer& r) {
    r.cancelAllTimers();
    r.requested_.reset();
    r.gestureTouches_.clear();
    r.liveTouches_.clear();
    r.ignoreRequirements_ = false;
    r.participation_ = 0;
    State from = r.state_;
    // The state is back at Possible before reset() runs, and the observer hears of it last. No
    // action is sent for this step.
    r.state_ = State::Possible;
    r.reset();
    if (from != State::Possible)
        if (auto& observe = observerSlot()) observe(r, from, State::Possible);
}

void GestureEngine::validate() {
    for (auto& r : participants())
        if (!usable(*r)) abort(*r);
}

void GestureEngine::timerFired(GestureRecognizer& r, int tag) {
    // The handler may cause the last outside reference to be dropped, so one is held here until
    // the end.
    auto keep = std::static_pointer_cast<GestureRecognizer>(r.shared_from_this());
    // The entry goes before the handler runs, so a timer the handler sets with the same tag is not
    // removed by this line.
    std::erase_if(r.timers_, [&](auto& entry) { return entry.first == tag; });
    validate();
    // validate() may have aborted this recogniser or others, and those waiting on them can now
    // move, so resolve() still runs.
    if (!usable(r)) {
        if (!resolving_) resolve(nullptr);
        return;
    }
    r.timerFired(tag);
    if (!resolving_) resolve(nullptr);
}

// ------------------------------------------------------------------------------------ a frame

void GestureEngine::beginTouch(const TouchPtr& touch) {
    TouchRecord record;
    record.touch = touch;
    // Walks from the touched view up to the root, so recognisers on inner views join first and are
    // judged first in resolve().
    for (auto v = touch->view(); v; v = v->superview()) {
        auto list = v->gestureRecognizers();  // a copy: delegates may change the list
        for (auto& r : list) {
            // A recogniser that has finished or already has a request pending takes no further
            // touches.
            if (!r || !usable(*r) || isFinal(r->state_) || r->requested_) continue;
            if (auto d = r->delegate())
                if (!d->gestureRecognizerShouldReceiveTouch(*r, *touch)) continue;
            record.recognizers.push_back(r);
            // gestureTouches_ keeps a touch after it has ended, because conflicts are judged on
            // the whole gesture. liveTouches_ loses it at the end of the frame's handling.
            r->gestureTouches_.push_back(touch);
            r->liveTouches_.push_back(touch);
            join(r);
        }
    }
    records_.push_back(std::move(record));
}

TouchSet GestureEngine::filterTouches(Window& /*window*/, const Event& event, const TouchSet& touches) {
    ++dispatching_;
    validate();
    for (auto& t : touches)
        if (t->phase() == TouchPhase::Began && !find(t.get())) beginTouch(t);

    // The recognisers of this frame, in the order their touches list them.
    std::vector<RecognizerPtr> order;
    for (auto& t : touches)
        if (auto* rec = find(t.get()))
            for (auto& w : rec->recognizers)
                if (auto r = w.lock(); r && std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);

    for (auto& r : order) {
        if (!usable(*r)) continue;
        // Indexed by the phase's numeric value. The calls below read slots 0, 1, 3 and 4, so a
        // touch in slot 2 reaches no handler here; a phase value above 4 would write past the
        // array.
        TouchSet phases[5];
        for (auto& t : touches)
            if (contains(r->liveTouches_, t.get())) phases[static_cast<int>(t->phase())].push_back(t);
        r->lastEventTime_ = event.timestamp();
        // Touches that end in this frame still count. Once none are left, the last location stays.
        if (!r->liveTouches_.empty()) r->location_ = GestureRecognizer::centroid(r->liveTouches_);
        if (!isFinal(r->state_)) {
            if (!phases[0].empty()) r->touchesBegan(phases[0], event);
            // Tested again before each later call, as the handler before it may have disabled or
            // detached the recogniser.
            if (!phases[1].empty() && usable(*r)) r->touchesMoved(phases[1], event);
            if (!phases[3].empty() && usable(*r)) r->touchesEnded(phases[3], event);
            if (!phases[4].empty() && usable(*r)) r->touchesCancelled(phases[4], event);
        }
        // Removed after the handlers, so touchesEnded still finds the ending touch among the live
        // ones.
        std::erase_if(r->liveTouches_, [](const TouchPtr& t) {
            return t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled;
        });
    }

    // Runs before the views get their share, so a recogniser that wins in this frame can already
    // withhold the touch from them.
    resolve(&event);

    TouchSet out;
    for (auto& t : touches) {
        auto* rec = find(t.get());
        // No record means that no beginning was seen for this touch, so it passes through
        // unchanged.
        if (!rec) {
            out.push_back(t);
            continue;
        }
        TouchPhase phase = t->phase();
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) rec->touchDone = true;
        if (rec->withheld || phase == TouchPhase::Stationary) continue;
        if (phase == TouchPhase::Cancelled) {
            // The system took the touch: whatever was held goes, and a view that saw it begin
            // hears of the cancellation.
            rec->held.clear();
            if (rec->viewBegan && !rec->viewDone) {
                rec->viewDone = true;
                out.push_back(t);
            }
            continue;
        }
        // Once a phase is held, later ones queue behind it to keep their order. If Began is held,
        // a following Moved and Ended wait too, and the view later gets Began, Moved, Ended.
        if (!rec->held.empty() || holds(*rec, phase)) {
            rec->held.push_back(phase);
            continue;
        }
        if (phase == TouchPhase::Began) rec->viewBegan = true;
        if (phase == TouchPhase::Ended) rec->viewDone = true;
        out.push_back(t);
    }
    cleanup();
    --dispatching_;
    return out;
}

void GestureEngine::cleanup() {
    // A finished touch with phases still held keeps its record until they are delivered or
    // dropped.
    std::erase_if(records_, [](const TouchRecord& r) { return r.touchDone && r.held.empty(); });
}

// ------------------------------------------------------------------------------------ resolution

void GestureEngine::transition(GestureRecognizer& r, State to) {
    State from = r.state_;
    // The state is stored first, so the observer and the targets read the new value. Failed and
    // Possible reach the observer but send no action.
    r.state_ = to;
    if (auto& observe = observerSlot()) observe(r, from, to);
    if (to != State::Failed && to != State::Possible) r.sendActions();
}

// Combines the fixed requirements with those the delegates name. Either side's delegate can create
// one, but just towards current participants, and a recogniser never requires itself.
std::vector<GestureEngine::RecognizerPtr> GestureEngine::requirementsOf(GestureRecognizer& r,
                                                                       const std::vector<RecognizerPtr>& parts) {
    std::vector<RecognizerPtr> out;
    for (auto& w : r.requires_)
        if (auto q = w.lock(); q && q.get() != &r) out.push_back(q);
    auto rd = r.delegate();
    for (auto& o : parts) {
        if (o.get() == &r || std::find(out.begin(), out.end(), o) != out.end()) continue;
        auto od = o->delegate();
        if ((rd && rd->gestureRecognizerShouldRequireFailureOf(r, *o)) ||
            (od && od->gestureRecognizerShouldBeRequiredToFailBy(*o, r)))
            out.push_back(o);
    }
    return out;
}

namespace {
// One yes from either delegate is enough for both to recognise together.
bool simultaneous(GestureRecognizer& a, GestureRecognizer& b) {
    auto ad = a.delegate();
    auto bd = b.delegate();
    return (ad && ad->gestureRecognizerShouldRecognizeSimultaneously(a, b)) ||
           (bd && bd->gestureRecognizerShouldRecognizeSimultaneously(b, a));
}
}  // namespace

// The delegate's own "should begin" comes last, so it is not asked while the recogniser must wait
// or has already lost. Wait leaves the request pending; Fail ends the attempt.
GestureEngine::Verdict GestureEngine::verdict(GestureRecognizer& r, const std::vector<RecognizerPtr>& parts) {
    if (!usable(r)) return Verdict::Fail;
    for (auto& o : parts)
        if (o.get() != &r && hasRecognized(o->state_) && sharesTouch(r.gestureTouches_, o->gestureTouches_) &&
            !simultaneous(r, *o))
            return Verdict::Fail;
    if (!r.ignoreRequirements_) {
        for (auto& q : requirementsOf(r, parts)) {
            // A required recogniser that takes no part in the gesture cannot hold this one up. One
            // still Possible means waiting, and one that has recognised means this one fails.
            bool inGesture = q->participation_ != 0;
            if (!inGesture || q->state_ == State::Failed || q->state_ == State::Cancelled) continue;
            if (q->state_ == State::Possible) return Verdict::Wait;
            return Verdict::Fail;
        }
    }
    if (r.yieldsToControls()) {
        auto home = r.view();
        // Searches from the touched view up to, but not including, the recogniser's own view. An
        // enabled control on the way wins the touch.
        for (auto& t : r.gestureTouches_)
            for (auto v = t->view(); v && v != home; v = v->superview())
                if (auto* control = dynamic_cast<Control*>(v.get()); control && control->isEnabled())
                    return Verdict::Fail;
    }
    if (auto d = r.delegate())
        if (!d->gestureRecognizerShouldBegin(r)) return Verdict::Fail;
    return Verdict::Go;
}

void GestureEngine::excludeOthers(GestureRecognizer& winner, const std::vector<RecognizerPtr>& parts) {
    for (auto& o : parts) {
        // Those already active or finished are left alone. Requests and timers of the losers are
        // cleared, so nothing old revives them in this gesture.
        if (o.get() == &winner || o->state_ != State::Possible) continue;
        if (!sharesTouch(winner.gestureTouches_, o->gestureTouches_) || simultaneous(winner, *o)) continue;
        o->requested_.reset();
        o->cancelAllTimers();
        transition(*o, State::Failed);
    }
}

bool GestureEngine::breakCycle(const std::vector<RecognizerPtr>& parts) {
    // Blocked means Possible with a request pending: it wants to recognise and is still waiting
    // for a verdict.
    auto blocked = [&](const RecognizerPtr& r) { return r->state_ == State::Possible && r->requested_.has_value(); };
    for (auto& start : parts) {
        if (!blocked(start) || start->ignoreRequirements_) continue;
        // Depth-first along "waits for" between blocked recognisers, looking for the way back.
        std::vector<RecognizerPtr> path{start};
        // Holds, for each recogniser on the path, the index of the requirement to try next. If A
        // waits for B and B for A, the path grows to A, B; B's requirement is then the start, so A
        // stops waiting and the next pass can let it through.
        std::vector<size_t> next{0};
        std::vector<GestureRecognizer*> seen{start.get()};
        while (!path.empty()) {
            auto reqs = requirementsOf(*path.back(), parts);
            if (next.back() >= reqs.size()) {
                path.pop_back();
                next.pop_back();
                continue;
            }
            auto q = reqs[next.back()++];
            if (q == start) {
                std::string chain;
                for (auto& p : path) chain += p->description() + " -> ";
                chain += start->description();
                Console::log("gesture: recognisers wait for each other to fail (" + chain + "); " +
                             start->description() + " stops waiting");
                start->ignoreRequirements_ = true;
                return true;
            }
            // A recogniser without a pending request is not part of a deadlock, since it may still
            // fail or recognise by itself.
            if (!blocked(q) || std::find(seen.begin(), seen.end(), q.get()) != seen.end()) continue;
            seen.push_back(q.get());
            path.push_back(q);
            next.push_back(0);
        }
    }
    return false;
}

// Turns requested states into real ones, pass by pass, until nothing moves. One recogniser's
// failure may free another that was waiting, which is why a single pass is not enough.
void GestureEngine::resolve(const Event* event) {
    ++resolving_;
    // Each pass either changes a state or breaks a cycle; the bound only guards against a
    // delegate that flips its answers forever.
    for (int pass = 0; pass < 10000; ++pass) {
        bool progress = false;
        auto parts = participants();
        std::sort(parts.begin(), parts.end(),
                  [](auto& a, auto& b) { return a->participation_ < b->participation_; });
        for (auto& r : parts) {
            if (!r->requested_) continue;
            State want = *r->requested_;
            State cur = r->state_;
            if (isFinal(cur) || want == State::Possible) {
                r->requested_.reset();
                continue;
            }
            if (cur == State::Possible) {
                if (want == State::Failed || want == State::Cancelled) {
                    r->requested_.reset();
                    r->cancelAllTimers();
                    // A request for Cancelled becomes Failed here as well: the targets have not
                    // heard of this gesture, so there is nothing to cancel for them.
                    transition(*r, State::Failed);
                    progress = true;
                    continue;
                }
                Verdict v = verdict(*r, parts);
                if (v == Verdict::Wait) continue;
                // Cleared before any callback runs, so a request made during one is kept for a
                // later look.
                r->requested_.reset();
                progress = true;
                if (v == Verdict::Fail) {
                    r->cancelAllTimers();
                    transition(*r, State::Failed);
                    continue;
                }
                // Competitors fail before the winner's targets hear of it.
                excludeOthers(*r, parts);
                if (r->cancelsTouchesInView_) cancelViewTouches(*r, event);
                if (r->isContinuous()) {
                    transition(*r, State::Began);
                    // A continuous recogniser that asks for Ended at once still sends Began first,
                    // so its targets get a matched pair. The state test covers an action that
                    // reset the recogniser in between.
                    if (want == State::Ended && r->state_ == State::Began) transition(*r, State::Ended);
                } else {
                    transition(*r, State::Ended);
                }
                continue;
            }
            // Active (began or changed).
            r->requested_.reset();
            // Once active, a second Began reads as Changed and a failure as Cancelled, because the
            // targets have already been told of a start.
            State to = want == State::Began ? State::Changed : want == State::Failed ? State::Cancelled : want;
            transition(*r, to);
            progress = true;
        }
        for (auto& r : participants()) {
            // From here on only recognisers with no fingers left and no request pending are
            // treated. Those still Possible may stay if they await further touches, while active
            // ones are cancelled.
            if (r->requested_ || !r->liveTouches_.empty()) continue;
            if (r->state_ == State::Possible && !r->isAwaitingFurtherTouches()) {
                // Nothing left to look at and nothing to wait for: the gesture did not happen.
                r->cancelAllTimers();
                transition(*r, State::Failed);
                progress = true;
            } else if (isActive(r->state_)) {
                transition(*r, State::Cancelled);
                progress = true;
            }
        }
        // A cycle is looked for only when the pass changed nothing. Breaking one counts as
        // progress, so the loop goes round again.
        if (!progress && !breakCycle(participants())) break;
    }
    flushHeld(event);
    for (auto& r : participants())
        if (isFinal(r->state_) && r->liveTouches_.empty()) {
            resetRecognizer(*r);
            std::erase_if(participants_, [&](auto& w) { return w.lock() == r; });
        }
    --resolving_;
}

// ------------------------------------------------------------------------------------ the views' share

bool GestureEngine::holds(const TouchRecord& record, TouchPhase phase) const {
    for (auto& w : record.recognizers) {
        auto r = w.lock();
        if (!r || r->state_ != State::Possible || !contains(r->gestureTouches_, record.touch.get())) continue;
        // Applies until the view has seen the touch begin. Only recognisers still Possible hold
        // anything, so a failure or a win releases their claim.
        if (r->delaysTouchesBegan_ && !record.viewBegan) return true;
        if (r->delaysTouchesEnded_ && phase == TouchPhase::Ended) return true;
    }
    return false;
}

// Withholds the winner's touches from the views for the rest of their life. A view that saw a
// touch begin gets one cancellation; a view whose beginning was still held hears nothing at all.
void GestureEngine::cancelViewTouches(GestureRecognizer& r, const Event* event) {
    std::vector<Delivery> cancels;
    for (auto& t : r.gestureTouches_) {
        auto* rec = find(t.get());
        if (!rec || rec->withheld) continue;
        rec->withheld = true;
        rec->held.clear();
        if (rec->viewBegan && !rec->viewDone) {
            rec->viewDone = true;
            cancels.push_back({t, TouchPhase::Cancelled});
        }
    }
    // Sent after the loop, so a view's handler cannot change the records while they are being
    // walked.
    deliverToViews(cancels, event);
}

void GestureEngine::flushHeld(const Event* event) {
    std::vector<Delivery> out;
    for (auto& rec : records_) {
        if (rec.held.empty() || rec.withheld) continue;
        // One phase with a reason to wait keeps the whole queue. With Began and Ended queued, a
        // recogniser that delays endings therefore holds back the Began as well.
        bool still = std::any_of(rec.held.begin(), rec.held.end(), [&](TouchPhase p) { return holds(rec, p); });
        if (still) continue;
        for (auto p : rec.held) {
            if (p == TouchPhase::Began) rec.viewBegan = true;
            if (p == TouchPhase::Ended) rec.viewDone = true;
            out.push_back({rec.touch, p});
        }
        rec.held.clear();
    }
    deliverToViews(out, event);
    // During a frame the records stay, since filterTouches() still has to read them and does its
    // own cleanup.
    if (!dispatching_) cleanup();
}

void GestureEngine::deliverToViews(const std::vector<Delivery>& deliveries, const Event* event) {
    if (deliveries.empty()) return;
    std::shared_ptr<Event> made;
    // A resolve started by a timer or a withdrawal has no event, so one is made from the delivered
    // touches; the handlers need one.
    if (!event) {
        TouchSet all;
        for (auto& d : deliveries) all.push_back(d.touch);
        made = Event::make(Clock::uptime(), all);
        event = made.get();
    }
    // Grouped by view and phase, in the order each group first appears; each touch shows the phase
    // it is delivered with while its view handles it.
    struct Group {
        std::shared_ptr<View> view;
        TouchPhase phase;
        TouchSet touches;
    };
    // Holding the views strongly keeps them alive while earlier groups run their handlers. If
    // touch 1 has Began and Ended and touch 2 has Began, the groups are Began with both touches,
    // then Ended with touch 1.
    std::vector<Group> groups;
    for (auto& d : deliveries) {
        auto v = d.touch->view();
        if (!v) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.view == v && g.phase == d.phase; });
        if (it == groups.end()) groups.push_back({v, d.phase, {d.touch}});
        else it->touches.push_back(d.touch);
    }
    for (auto& g : groups) {
        std::vector<TouchPhase> saved;
        // A held touch may have moved on: one that is now Ended shows Began while its view handles
        // the beginning, and gets its real phase back afterwards.
        for (auto& t : g.touches) saved.push_back(t->phase()), t->setPhase(g.phase);
        switch (g.phase) {
            case TouchPhase::Began: g.view->touchesBegan(g.touches, *event); break;
            case TouchPhase::Moved: g.view->touchesMoved(g.touches, *event); break;
            case TouchPhase::Ended: g.view->touchesEnded(g.touches, *event); break;
            case TouchPhase::Cancelled: g.view->touchesCancelled(g.touches, *event); break;
            case TouchPhase::Stationary: break;
        }
        for (size_t i = 0; i < g.touches.size(); ++i) g.touches[i]->setPhase(saved[i]);
    }
}

}  // namespace platform::ui
