// What the controls can leave open at the end of a UI test: alerts still on screen. Call
// installControlsLeftoverProbes() once (a fixture's SetUp is fine; repeated calls change nothing)
// and UITestFixture's tear-down reports them with the other leftovers.
#pragma once

#include <string>

namespace platform::ui::testing {

void installControlsLeftoverProbes();
// The text the probe reports: "" when nothing is open.
std::string controlsLeftovers();

}  // namespace platform::ui::testing
