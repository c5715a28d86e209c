// Shared pieces of the gesture tests: a view that logs its own touch methods, and a fixture with a
// full-screen window, the touch driver and a log of recogniser actions.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/testing/TouchDriver.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui::gesturetest {

// Logs "<name> began 1,2" etc. into a shared log, and checks that every touch it saw begin ends or
// is cancelled exactly once.
class LoggingView : public View {
public:
    explicit LoggingView(const Rect& frame) : View(frame) {}
    std::string name = "view";
    std::vector<std::string>* log = nullptr;
    // Began minus ended/cancelled per touch (by object: a finger number comes back while an earlier
    // touch's end may still be held).
    std::map<const Touch*, int> open;
    int problems = 0;

    void touchesBegan(const TouchSet& t, const Event&) override { note("began", t, +1); }
    void touchesMoved(const TouchSet& t, const Event&) override { note("moved", t, 0); }
    void touchesEnded(const TouchSet& t, const Event&) override { note("ended", t, -1); }
    void touchesCancelled(const TouchSet& t, const Event&) override { note("cancelled", t, -1); }

private:
    void note(const char* what, const TouchSet& touches, int delta) {
        std::string ids;
        for (auto& t : touches) {
            ids += (ids.empty() ? "" : ",") + std::to_string(t->identifier());
            int& n = open[t.get()];
            if ((delta == 0 && n != 1) || (delta > 0 && n != 0) || (delta < 0 && n != 1)) ++problems;
            n += delta;
        }
        if (log) log->push_back(name + " " + what + " " + ids);
    }
};

class GestureTest : public ui::testing::UITestFixture {
public:
    GestureTest() { GestureArena::resetForTesting(); }
    ~GestureTest() override { GestureArena::resetForTesting(); }

    void SetUp() override { window = makeWindow(); }

    std::shared_ptr<LoggingView> addLoggingView(const std::shared_ptr<View>& parent, const Rect& frame,
                                                const std::string& name) {
        auto v = View::create<LoggingView>(frame);
        v->name = name;
        v->log = &log;
        v->setMultipleTouchEnabled(true);
        parent->addSubview(v);
        return v;
    }

    // Logs "<name> <state>" for every action of the recogniser.
    void watch(const std::shared_ptr<GestureRecognizer>& r, const std::string& name) {
        r->addAction([this, name](GestureRecognizer& g) { log.push_back(name + " " + toString(g.state())); });
    }

    // The verdicts of one recogniser class, as "from->to" texts.
    std::vector<std::string> verdictsOf(const std::string& className) const {
        std::vector<std::string> out;
        for (auto& v : driver.verdicts())
            if (v.recognizer.find(className) != std::string::npos)
                out.push_back(std::string(toString(v.from)) + "->" + toString(v.to));
        return out;
    }

    std::shared_ptr<Window> window;
    ui::testing::TouchDriver driver{env};
    std::vector<std::string> log;
    std::shared_ptr<void> keep;  // a delegate the test must keep alive
};

}  // namespace platform::ui::gesturetest
