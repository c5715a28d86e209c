// The touch-script text form and the driver's recording and replay.
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

using ui::testing::TouchScript;

// Checks the text form of touch scripts and the replay of recorded ones. Parsing gathers
// consecutive lines with the same time into one frame; a bad line yields no script and a message
// that names it. The replay test records two gestures, plays them back later on the same clock,
// and compares both the new recording and what a pan recogniser reported.
TEST(TouchScriptText, ParsesFramesAndRoundTrips) {
    auto script = TouchScript::parse(
        "# pinch\n"
        "0 down 1 150 300\n"
        "0 down 2 250 300\r\n"
        "\n"
        "0.1 move 1 175.5 300\n"
        "0.1 move 2 225 300\n"
        "0.2 up 1\n"
        "0.25 cancel 2 225 300\n");
    ASSERT_TRUE(script);
    // Six events make four frames, at 0, 0.1, 0.2 and 0.25. The comment, the blank line and the
    // carriage return add nothing, and `up` may omit its point.
    ASSERT_EQ(script->frames.size(), 4u);
    EXPECT_EQ(script->frames[0].steps.size(), 2u);
    EXPECT_EQ(script->frames[1].steps[0].point.x, 175.5);
    EXPECT_EQ(script->frames[3].steps[0].phase, TouchPhase::Cancelled);
    auto again = TouchScript::parse(script->toText());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *script);
    EXPECT_EQ(script->validate(), "");
}

TEST(TouchScriptText, RefusesBadScriptsWithTheLine) {
    // A second `down` of one finger reads "changes twice" within a frame but "already down" at a
    // later time. The last case presses fingers 0 to 10: ten may be down together, the eleventh is
    // refused.
    const std::pair<const char*, const char*> cases[] = {
        {"0 move 1 1 1\n", "line 1: finger 1 is not down"},
        {"0 down 1 1 1\n0 down 1 2 2\n", "line 2: finger 1 changes twice"},
        {"0 down 1 1 1\n1 down 1 2 2\n", "line 2: finger 1 is already down"},
        {"1 down 1 1 1\n0.5 up 1\n", "line 2: time goes back"},
        {"nan down 1 1 1\n", "line 1: bad time"},
        {"-1 down 1 1 1\n", "line 1: bad time"},
        {"0 down 100 1 1\n", "line 1: bad finger number"},
        {"0 down 1 1e9 1\n", "line 1: bad point"},
        {"0 down 1 inf 1\n", "line 1: bad point"},
        {"0 down 1\n", "line 1: expected a point"},
        {"0 wave 1 1 1\n", "line 1: unknown action"},
        {"0 down\n", "line 1: expected: <time> down|move|up|cancel <finger> [<x> <y>]"},
        {"0 down 0 0 0\n0 down 1 0 0\n0 down 2 0 0\n0 down 3 0 0\n0 down 4 0 0\n0 down 5 0 0\n0 down 6 0 0\n"
         "0 down 7 0 0\n0 down 8 0 0\n0 down 9 0 0\n0 down 10 0 0\n",
         "line 11: too many fingers down"},
    };
    for (auto [text, why] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(TouchScript::parse(text, &error));
        EXPECT_EQ(error, why);
    }
    std::string longLine(2000, ' ');
    // The event itself is valid; the 2000 trailing spaces alone make the line too long.
    EXPECT_FALSE(TouchScript::parse("0 down 1 1 1" + longLine));
}

class ReplayTest : public GestureTest {};

TEST_F(ReplayTest, RecordedScriptReplaysWithZeroDrift) {
    auto v = addLoggingView(window, window->bounds(), "view");
    auto pan = PanGestureRecognizer::make();
    std::vector<std::string> first, second;
    // The action writes through this pointer, so the replay can be collected separately without
    // registering a second action.
    std::vector<std::string>* into = &first;
    pan->addAction([&](GestureRecognizer& g) {
        char buf[96];
        Point t = pan->translationInView(v), vel = pan->velocityInView(v);
        std::snprintf(buf, sizeof buf, "%s %.9g %.9g %.9g", toString(g.state()), t.x, vel.x, vel.y);
        into->push_back(buf);
    });
    v->addGestureRecognizer(pan);
    driver.drag({{50, 100}, {250, 160}, {300, 400}}, 1.7);
    driver.hold(0.333);
    driver.fling({100, 500}, {150, -50}, 900);
    TouchScript recorded = driver.recording();
    // Guards against a short recording, in which timing drift might not show.
    ASSERT_GT(recorded.frames.size(), 200u);

    // Moves the clock on, so the replay starts at another absolute time and equality has to come
    // from the offsets.
    driver.hold(1);
    driver.clearRecording();
    into = &second;
    driver.play(recorded);
    EXPECT_EQ(driver.recording(), recorded);  // same offsets, to the last bit, at the end as at the start
    EXPECT_EQ(second, first);
    // The text form plays the same.
    driver.hold(1);
    driver.clearRecording();
    // The text must carry enough digits to restore each number to the last bit, or this comparison
    // fails.
    driver.play(*TouchScript::parse(recorded.toText()));
    EXPECT_EQ(driver.recording(), recorded);
}

}  // namespace
}  // namespace platform::ui::gesturetest
