// The scripted user: finders, covered taps, touch scripts, the tree dump and the leftover report.
#include <gtest/gtest.h>

#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

using namespace platform::ui::testing;

// A text-showing view standing in for a label (the real one comes with the controls).
class TextView : public View {
public:
    using View::View;
    std::string text;
    std::string accessibilityLabel() const override { return text; }
    std::vector<std::string> dumpAttributes() const override {
        auto out = View::dumpAttributes();
        out.insert(out.begin(), "text=\"" + (isSensitive() ? std::string(text.size(), '*') : text) + "\"");
        return out;
    }
};

class ScriptedUserTest : public UITestFixture {
protected:
    void SetUp() override {
        window = makeWindow();
        form = View::make({0, 64, 375, 200});
        form->setAccessibilityIdentifier("form");
        window->addSubview(form);
        ok = Control::make({10, 10, 100, 44});
        ok->setAccessibilityIdentifier("ok");
        ok->setAccessibilityLabel("OK");
        form->addSubview(ok);
        title = View::create<TextView>(Rect{10, 60, 200, 20});
        title->text = "Welcome";
        form->addSubview(title);
        password = View::create<TextView>(Rect{10, 90, 200, 20});
        password->text = "secret";
        password->setSensitive(true);
        form->addSubview(password);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> form;
    std::shared_ptr<Control> ok;
    std::shared_ptr<TextView> title, password;
};

TEST_F(ScriptedUserTest, TreeDumpGolden) {
    ok->setHighlighted(true);
    auto hidden = View::make({0, 0, 5, 5});
    hidden->setHidden(true);
    hidden->setTag(7);
    form->addSubview(hidden);
    ok->layer()->setContents(std::make_shared<int>(0), "Checkmark");
    EXPECT_EQ(dumpWindows(),
              "Window (0 0; 375 667)\n"
              "  View #form (0 64; 375 200)\n"
              "    Control #ok (10 10; 100 44) label=\"OK\" image=Checkmark highlighted\n"
              "    TextView (10 60; 200 20) text=\"Welcome\"\n"
              "    TextView (10 90; 200 20) text=\"******\"\n"
              "    View (0 0; 5 5) tag=7 hidden\n");
    EXPECT_EQ(dumpWindows().find("secret"), std::string::npos);
}

TEST_F(ScriptedUserTest, FindersWantExactlyOneVisibleMatch) {
    EXPECT_EQ(byText("Welcome").one(), title);
    EXPECT_EQ(byType<Control>().one(), ok);
    EXPECT_EQ(byType<TextView>().findAll().size(), 2u);
    std::string error;
    EXPECT_EQ(byType<TextView>().one(&error), nullptr);
    EXPECT_NE(error.find("2 visible views match view of type TextView"), std::string::npos) << error;

    title->setAlpha(0);
    EXPECT_EQ(byText("Welcome").one(&error), nullptr);
    EXPECT_EQ(error, "no visible view matches text \"Welcome\"");
    EXPECT_EQ(byText("Welcome").includingInvisible().one(), title);
    title->setAlpha(1);
    form->setFrame({0, 700, 375, 200});  // moved off the window
    EXPECT_EQ(byText("Welcome").one(), nullptr);
    form->setFrame({0, 64, 375, 200});

    auto other = View::make({0, 300, 375, 100});
    window->addSubview(other);
    auto second = Control::make({0, 0, 10, 10});
    second->setAccessibilityIdentifier("ok");
    other->addSubview(second);
    EXPECT_EQ(byId("ok").one(), nullptr);
    EXPECT_EQ(byId("ok").within(byId("form")).one(), ok);
    EXPECT_EQ(byId("ok").within(other).one(), second);
}

// A view that an ancestor clipping to its bounds cuts away (a row scrolled out of its list) is not
// there to find; one cut in part is, and a tap lands in the middle of the part that shows, where the
// list's own neighbour below would otherwise take it.
TEST_F(ScriptedUserTest, AViewClippedAwayByItsAncestorIsNotThereAndAPartlyCutOneIsTappedWhereItShows) {
    auto list = View::make({0, 300, 375, 100});
    list->setClipsToBounds(true);
    window->addSubview(list);
    auto below = Control::make({0, 400, 375, 100});
    below->setAccessibilityIdentifier("below");
    window->addSubview(below);
    int rowTaps = 0, belowTaps = 0;
    auto row = Control::make({0, 80, 375, 50});  // 20 of its 50 points show
    row->setAccessibilityLabel("Help");
    row->addAction([&](Control&, const Event*) { ++rowTaps; }, ControlEvents::TouchUpInside);
    below->addAction([&](Control&, const Event*) { ++belowTaps; }, ControlEvents::TouchUpInside);
    list->addSubview(row);
    EXPECT_EQ(Finder::visibleRect(*row), (Rect{0, 380, 375, 20}));
    EXPECT_EQ(Finder::visibleCenter(*row), (Point{187.5, 390}));
    EXPECT_TRUE(user.tap(byText("Help")));
    EXPECT_EQ(rowTaps, 1);
    EXPECT_EQ(belowTaps, 0);

    row->setFrame({0, 100, 375, 50});  // wholly below the list's bounds
    std::string error;
    EXPECT_EQ(byText("Help").one(&error), nullptr);
    EXPECT_EQ(error, "no visible view matches text \"Help\"");
    EXPECT_TRUE(Finder::visibleRect(*row).isNull());
}

TEST_F(ScriptedUserTest, CoveredTapFailsNamingWhatWouldBeHit) {
    int taps = 0;
    ok->addAction([&](Control&, const Event*) { ++taps; }, ControlEvents::TouchUpInside);
    auto cover = View::make({0, 0, 375, 150});
    cover->setAccessibilityIdentifier("sheet");
    window->addSubview(cover);
    auto result = user.tap(byId("ok"));
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("would hit View #sheet (0 0; 375 150)"), std::string::npos)
        << result.message();
    EXPECT_EQ(taps, 0);
    cover->setUserInteractionEnabled(false);
    EXPECT_TRUE(user.tap(byId("ok")));
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(user.tap(byId("missing")));
}

// A screen sliding in (a push) holds its touches back until it rests: the finger lands on what lies
// beneath, here the window that holds it, and the tap says why instead of passing for a tap on it.
TEST_F(ScriptedUserTest, ATapOnAScreenStillSlidingInSaysSo) {
    int taps = 0;
    ok->addAction([&](Control&, const Event*) { ++taps; }, ControlEvents::TouchUpInside);
    const Rect rest = form->frame();
    form->setFrame(rest.offsetBy(375, 0));
    View::animate(0.35, [&] { form->setFrame(rest); });
    EXPECT_EQ(Finder::heldBackBy(*ok), form);
    auto result = user.tap(byId("ok"));
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("still sliding in: View #form"), std::string::npos)
        << result.message();
    EXPECT_EQ(taps, 0);
    user.step(0.4);
    EXPECT_EQ(Finder::heldBackBy(*ok), nullptr);
    EXPECT_TRUE(user.tap(byId("ok")));
    EXPECT_EQ(taps, 1);
}

TEST_F(ScriptedUserTest, TouchScriptRunsOnTheClock) {
    std::vector<std::pair<std::string, double>> seen;
    auto record = [&](const char* what) {
        return [&seen, what](Control&, const Event* e) { seen.emplace_back(what, e ? e->timestamp() : -1); };
    };
    ok->addAction(record("down"), ControlEvents::TouchDown);
    ok->addAction(record("exit"), ControlEvents::TouchDragExit);
    ok->addAction(record("upOutside"), ControlEvents::TouchUpOutside);
    double t0 = Clock::uptime();
    user.play({{0.0, 5, TouchPhase::Began, {60, 96}},
               {0.5, 5, TouchPhase::Moved, {300, 400}},
               {1.0, 5, TouchPhase::Ended, {}}});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, "down");
    EXPECT_NEAR(seen[1].second - t0, 0.5, 1e-9);
    EXPECT_EQ(seen[2].first, "upOutside");
    EXPECT_NEAR(seen[2].second - t0, 1.0, 1e-9);
    EXPECT_EQ(user.fingersDown(), 0u);
}

TEST_F(ScriptedUserTest, FixtureReportsWhatIsLeftRunning) {
    EXPECT_TRUE(leftovers().empty());
    View::animate(1.0, [&] { ok->setAlpha(0.5); });
    UITestFixture::registerLeftoverProbe("alerts", [] { return std::string("1 alert presented"); });
    auto left = leftovers();
    UITestFixture::registerLeftoverProbe("alerts", [] { return std::string(); });
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], "1 animation(s) still running");
    EXPECT_EQ(left[1], "1 timer(s) or delayed block(s) pending");
    EXPECT_EQ(left[2], "alerts: 1 alert presented");
    user.step(1.0);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

// A remainder below the clock's nanosecond cannot be advanced: stepping must still end, at the
// target within a nanosecond, wherever the clock stands.
TEST_F(ScriptedUserTest, StepEndsWhateverTheRoundingOfItsRemainder) {
    for (double s : {0.3 + 2 * ScriptedUser::kFrame, 1e-10, 0.0, 0.9999999999}) {
        double start = Clock::uptime();
        user.step(s);
        EXPECT_NEAR(Clock::uptime() - start, s, 1e-9) << s;
    }
}

}  // namespace
}  // namespace platform::ui
