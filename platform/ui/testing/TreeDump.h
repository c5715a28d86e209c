// A deterministic text picture of what is on screen: one line per view, indented by depth:
//
//     Window (0 0; 375 667)
//       View #form (0 64; 375 200)
//         Control #ok (10 10; 100 44) highlighted
//
// Each line: the class name, "#identifier" when set, the frame in the superview (rounded to
// 1/100 point), then the view's own attributes (View::dumpAttributes: texts, state, image names;
// secure or sensitive texts as bullets). Numbers print without trailing zeros.
#pragma once

#include <string>

#include "platform/ui/View.h"

namespace platform::ui::testing {

std::string dumpTree(const View& root);
// Every visible window of the application, back to front, separated by blank lines.
std::string dumpWindows();

}  // namespace platform::ui::testing
