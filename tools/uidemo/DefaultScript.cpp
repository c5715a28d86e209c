/*
 * Holds, as one raw string, the steps that DemoSession::play() reads line by line when it is given
 * this script.
 */
#include "tools/uidemo/Demo.h"

namespace uidemo {

// The steps build on each other: a tap needs the screen that the steps before it left. "delete 1"
// takes back the 李 and leaves "Ada " for "Lovelace" to complete. The drag moves 10 points every
// 0.025 s, hence 400 points per second; the pinch widens from 80 to 160 points.
const char* const kDefaultScript = R"(# The list, the form and its alert, then the gesture pad.
dump
tap TableViewCell "Profile"
wait 0.4
tap #name
type Ada 李
delete 1
type Lovelace
return
tap #save
wait 0.3
tap Button "OK"
wait 0.3
tap #BackButton
wait 0.4
tap TableViewCell "About"
tap Button "Close"
wait 0.3
tap TableViewCell "Gesture pad"
wait 0.4
# a quick tap: recognised at the lift, once the others have failed
touches
0.000 down 1 187 300
0.050 up 1
end
# a finger held for a second
touches
0.000 down 1 100 400
1.000 up 1
end
# a drag to the right at 400 points per second
touches
0.000 down 1 60 500
0.025 move 1 70 500
0.050 move 1 80 500
0.075 move 1 90 500
0.100 move 1 100 500
0.125 move 1 110 500
0.150 move 1 120 500
0.175 move 1 130 500
0.200 move 1 140 500
0.225 up 1
end
# two fingers moving apart to twice their distance
touches
0.000 down 1 150 350
0.000 down 2 230 350
0.025 move 1 145 350
0.025 move 2 235 350
0.050 move 1 140 350
0.050 move 2 240 350
0.075 move 1 135 350
0.075 move 2 245 350
0.100 move 1 130 350
0.100 move 2 250 350
0.125 move 1 125 350
0.125 move 2 255 350
0.150 move 1 120 350
0.150 move 2 260 350
0.175 move 1 115 350
0.175 move 2 265 350
0.200 move 1 110 350
0.200 move 2 270 350
0.225 up 1
0.225 up 2
end
)";

}  // namespace uidemo
