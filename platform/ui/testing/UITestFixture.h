// UITestFixture: the base of UI tests. Each test gets a fresh virtual-clock environment, a fresh
// application (launched without a delegate unless the test launches its own), the default phone
// screen (375x667 at scale 2, portrait), a scripted user, and at tear-down a report of what was
// left running: animations, clock deadlines (timers, delayed work), and anything a registered
// probe reports (the controls library registers presented alerts). Leftovers fail the test unless
// it calls `allowLeftovers()`.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/ScriptedUser.h"

namespace platform::ui::testing {

class UITestFixture : public ::testing::Test {
public:
    // A probe answers a description of what it still holds open ("" when nothing).
    using LeftoverProbe = std::function<std::string()>;
    static void registerLeftoverProbe(std::string name, LeftoverProbe probe);

protected:
    UITestFixture();
    ~UITestFixture() override;
    void TearDown() override;

    // A window filling the screen, key and visible, kept until tear-down.
    std::shared_ptr<Window> makeWindow();
    // What is left running now (empty when nothing): one line each.
    std::vector<std::string> leftovers() const;
    void allowLeftovers() { allowLeftovers_ = true; }

    platform::testing::TestEnvironment env;
    ScriptedUser user{env};

private:
    std::vector<std::shared_ptr<Window>> windows_;
    bool allowLeftovers_ = false;
};

}  // namespace platform::ui::testing
