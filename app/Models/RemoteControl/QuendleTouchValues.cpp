/*
 * Formats a touch's values as one line of text, cut off at 159 characters, with the position read
 * back in single precision.
 */
#include "app/Models/RemoteControl/QuendleTouchValues.h"

#include <cstdio>

namespace quendle {

std::string QuendleTouchValues::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<touch pid=%d pidStatus=%d x=%g y=%g current=%s direction=%lld>", pid_,
                  pidStatus_, double{x()}, double{y()}, isCurrentPoint_ ? "YES" : "NO",
                  static_cast<long long>(direction_));
    return buf;
}

}  // namespace quendle
