/*
 * Gives each test a toolkit reset to its starting state and reports what the test left behind. The
 * test framework calls TearDown() before it destroys the fixture, so leftovers are counted while
 * they still exist and the destructor clears them afterwards.
 */
#include "platform/ui/testing/UITestFixture.h"

#include <map>

#include "platform/core/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

namespace platform::ui::testing {

namespace {
// A function-local static exists from its first use, so a probe can be registered during static
// initialization in whatever order that runs.
std::map<std::string, UITestFixture::LeftoverProbe>& probes() {
    static std::map<std::string, UITestFixture::LeftoverProbe> m;
    return m;
}

void resetToolkit() {
    Application::resetShared();
    Screen::mainScreen()->reset();
    Keyboard::reset();
    DeviceOrientationSensor::reset();
}
}  // namespace

void UITestFixture::registerLeftoverProbe(std::string name, LeftoverProbe probe) {
    probes()[std::move(name)] = std::move(probe);
}

UITestFixture::UITestFixture() { resetToolkit(); }

UITestFixture::~UITestFixture() {
    Layer::cancelAllAnimationsEverywhere();
    // Windows go before the pending work runs, so anything their release queues is still handled
    // while the application stands; the reset comes last.
    windows_.clear();
    env.runPending();
    resetToolkit();
}

std::shared_ptr<Window> UITestFixture::makeWindow() {
    auto w = Window::make();
    w->makeKeyAndVisible();
    windows_.push_back(w);
    return w;
}

std::vector<std::string> UITestFixture::leftovers() const {
    std::vector<std::string> out;
    if (size_t n = Layer::runningAnimationsEverywhere()) out.push_back(std::to_string(n) + " animation(s) still running");
    if (size_t n = Clock::pendingDeadlines()) out.push_back(std::to_string(n) + " timer(s) or delayed block(s) pending");
    // The map is ordered by name, which keeps the report's order stable.
    for (auto& [name, probe] : probes())
        if (auto what = probe(); !what.empty()) out.push_back(name + ": " + what);
    return out;
}

void UITestFixture::TearDown() {
    user.flush();
    if (allowLeftovers_) return;
    auto left = leftovers();
    if (left.empty()) return;
    std::string text = "left running at the end of the test:";
    for (auto& l : left) text += "\n  " + l;
    ADD_FAILURE() << text;
}

}  // namespace platform::ui::testing
