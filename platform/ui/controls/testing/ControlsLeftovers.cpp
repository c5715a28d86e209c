/*
 * Builds one line of text from the alerts now visible and registers that function as a probe with
 * the test fixture; two alerts give: alert "A" still shown, alert "B" still shown.
 */
#include "platform/ui/controls/testing/ControlsLeftovers.h"

#include "platform/ui/controls/AlertView.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui::testing {

std::string controlsLeftovers() {
    std::string out;
    for (auto& alert : AlertView::visibleAlerts()) {
        if (!out.empty()) out += ", ";
        out += "alert \"" + alert->title() + "\" still shown";
    }
    return out;
}

void installControlsLeftoverProbes() { UITestFixture::registerLeftoverProbe("controls", controlsLeftovers); }

}  // namespace platform::ui::testing
