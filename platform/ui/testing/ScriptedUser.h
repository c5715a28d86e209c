// ScriptedUser: the simulated person in front of the phone. It touches the screen (touches with ids
// and time stamps, delivered through the application's hit test to the windows), types into the
// first responder, sends the application to the background and back, opens links into it and
// turns the phone. Time is the virtual clock of the test environment: every step moves it, then
// flushes layout and the main queue (`step`), so what a test reads afterwards is what a user would
// see at that moment.
//
//     ScriptedUser user(env);
//     EXPECT_TRUE(user.tap(byId("ok")));        // fails with "would hit X" when covered
//     EXPECT_TRUE(user.type("hello"));
//     user.step(0.3);                            // let a 0.25 s animation finish
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Touch.h"
#include "platform/ui/testing/Finder.h"

namespace platform::ui::testing {

// One line of a touch script: at `time` seconds after the script starts, finger `id` does `phase`
// at `point` (screen coordinates; ignored for ended/cancelled when omitted).
struct TouchStep {
    double time = 0;
    int64_t id = 0;
    TouchPhase phase = TouchPhase::Began;
    Point point;
};

class ScriptedUser {
public:
    explicit ScriptedUser(platform::testing::TestEnvironment& env) : env_(env) {}

    // ---------------------------------------------------------------- frames
    // One frame lasts 1/60 s.
    static constexpr double kFrame = 1.0 / 60.0;
    // Moves the clock by `seconds` in frames, flushing layout and the main queue after each.
    void step(double seconds = kFrame);
    // Flushes layout and the main queue without moving time.
    void flush();

    // ---------------------------------------------------------------- raw touches
    // Screen coordinates. Each call delivers one frame (the other fingers stationary) at the
    // current clock time. Returns false when the finger id is unknown (move/up) or already down.
    bool touchDown(int64_t id, Point screenPoint);
    bool touchMove(int64_t id, Point screenPoint);
    bool touchUp(int64_t id);
    bool touchCancel(int64_t id);
    // Plays a script: steps the clock to each line's time, delivering lines with the same time as
    // one frame.
    void play(const std::vector<TouchStep>& script);
    size_t fingersDown() const { return touches_.size(); }

    // ---------------------------------------------------------------- taps
    // Taps the centre of the part that shows of the one visible view `finder` finds (a row half
    // scrolled out of its list is tapped where it shows): down, one frame, up, one frame.
    // Fails when there is not exactly one, or when another view would take the touch.
    ::testing::AssertionResult tap(const Finder& finder);
    // Taps at a screen point.
    void tapAt(Point screenPoint);

    // ---------------------------------------------------------------- keyboard
    // Into the key window's first responder; fails when it takes no text.
    ::testing::AssertionResult type(const std::string& text);
    ::testing::AssertionResult deleteBackward(int times = 1);
    ::testing::AssertionResult pressReturn();
    ::testing::AssertionResult paste();

    // ---------------------------------------------------------------- the phone
    void sendToBackground();
    void bringToForeground();
    // A link opened into the application (its delegate's openURL); returns the delegate's answer.
    bool openURL(const std::string& url, const std::string& sourceApplication = {});
    // Turns the phone to a device orientation (Screen.h) and lets the rotation run to its end.
    void rotate(int64_t deviceOrientation);

    // The screen point at the centre of `view`.
    static Point screenCenter(const View& view);

private:
    void deliver(const std::shared_ptr<Touch>& changed);
    std::shared_ptr<Responder> textResponder(std::string* error) const;

    platform::testing::TestEnvironment& env_;
    std::map<int64_t, std::shared_ptr<Touch>> touches_;
    // The last tap, for tap counts: place, time, count.
    Point lastTapPoint_;
    double lastTapTime_ = -1;
    int lastTapCount_ = 0;
};

}  // namespace platform::ui::testing
