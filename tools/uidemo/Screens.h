// The demo's screens: a list on a navigation stack, a form with a text field and an alert, and a
// gesture pad. Everything they report goes to the demo's log.
#pragma once

#include <memory>

#include "platform/ui/controllers/NavigationController.h"
#include "tools/uidemo/DemoLog.h"

namespace uidemo {

// The navigation controller with the list at its root. Rows: "Profile" (pushes the form),
// "About" (shows an alert at once), "Gesture pad" (pushes the pad).
std::shared_ptr<platform::ui::NavigationController> makeDemoStack(DemoLog& log);

}  // namespace uidemo
