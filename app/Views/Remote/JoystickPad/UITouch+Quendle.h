// UITouch(Quendle): the values the application keeps with each live platform
// touch (the slot of the multi-touch sender, the direction a finger holds on a
// quarter pad). Kept in a table keyed by the touch object while it lives;
// entries of touches that are gone are dropped on the next use. Main thread
// only.
#pragma once

#include <cstdint>

#include "app/Models/RemoteControl/QuendleTouchValues.h"
#include "platform/ui/Touch.h"

namespace quendle {

QuendleTouchValues& touchValues(const platform::ui::TouchPtr& touch);
inline int64_t touchDirection(const platform::ui::TouchPtr& touch) { return touchValues(touch).direction(); }
inline void setTouchDirection(const platform::ui::TouchPtr& touch, int64_t direction) {
    touchValues(touch).setDirection(direction);
}
// Live entries (tests).
size_t touchValuesCount();

}  // namespace quendle
