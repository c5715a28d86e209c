// GestureArena: hands each touch frame to the recognisers and decides between them.
//
// The arena installs itself as the windows' touch-frame hook (and as the views' recogniser attach
// hook) when the first recogniser is made. For each frame a window delivers:
//   1. A touch that begins is given the recognisers of its view and of each ancestor up to the
//      window (deepest first, each view's in the order added) that are enabled, not busy finishing
//      an earlier gesture or waiting for a failure with a decision already made, and whose delegate
//      lets them receive it. That list is fixed for the touch's life: recognisers added later see
//      only later touches.
//   2. Each recogniser gets the frame's touches it owns, grouped by phase (began, moved, ended,
//      cancelled; stationary touches are not shown).
//   3. Resolution, synchronously, before anything reaches the views: a failure takes effect at once;
//      a recogniser that wants to leave Possible waits while a recogniser it requires to fail may
//      still recognise, fails when that one recognised, fails when a competing recogniser sharing
//      one of its touches has recognised (unless a delegate allows both), and fails when its
//      delegate says it should not begin. A tap recogniser for one tap of one finger yields to a
//      control under the finger (the control keeps its taps). When one recognises, every other
//      recogniser sharing a touch with it that may not recognise alongside fails. This repeats
//      until nothing changes. A cycle of recognisers each waiting for the next to fail is written to
//      the console and broken: the one that asked first stops waiting.
//   4. The views get the touches that no recogniser withholds (see GestureRecognizer.h for
//      cancelsTouchesInView and the delays); phases held earlier and now released come first.
//   5. Recognisers in a final state whose touches are all gone are reset. A recogniser still
//      Possible with no touch left that waits for nothing fails.
// Timers of recognisers resolve in the same way when they fire.
//
// Removal: a recogniser removed from its view, or whose view left its window or is gone, is
// cancelled (an active one tells its targets Cancelled) and reset before anything else happens, and
// sees no more touches. Changes to the recogniser lists made while a frame is being dispatched are
// seen from the next touch that begins.
#pragma once

#include <cstddef>

namespace platform::ui {

class GestureArena {
public:
    // Installs the hooks (idempotent; recognisers call it when made).
    static void install();
    // Forgets every gesture in progress without telling anyone (test set-up).
    static void resetForTesting();
    // Touches the arena still follows (diagnostics and tests).
    static size_t trackedTouchCount();
    // Recognisers taking part in a gesture now (diagnostics and tests).
    static size_t participantCount();
};

}  // namespace platform::ui
