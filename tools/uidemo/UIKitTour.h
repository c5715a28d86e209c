// The alert kit's tour: over a settings screen under a navigation bar, each of the kit's
// containers in turn (an alert with an indicator, a password field and two buttons; an action sheet
// of three; the progress panel; a prompt without and one with buttons; the spinning-circle HUD and
// a status after it), shown, used by the scripted user and closed, with the tree of every window
// after each step and a screenshot of each container (DIR/uikit-NAME.png).
#pragma once

#include <ostream>
#include <string>

namespace uidemo {

struct UIKitTourOptions {
    std::string screenshotDirectory = ".";
};

// False with `error` naming the step that could not be done (the steps before it are written).
bool runUIKitTour(const UIKitTourOptions& options, std::ostream& out, std::string* error);

}  // namespace uidemo
