// Names of the notifications the remote-input coordinator and the pads post and
// observe.
#pragma once

#include "app/Models/Connection/ScreenMirrorState.h"

namespace quendle {

// Posted by the pads on a shake (the text is the notification's name).
inline constexpr const char* ShakeNotification = "NSString *const ShakeNotification";
inline constexpr const char* ForeceFlushVideoNotification = "ForeceFlushVideoNotification";
inline constexpr const char* DoNotDisturbDidStartNotification = "DoNotDisturbDidStartNotification";
inline constexpr const char* DoNotDisturbDidStopNotification = "DoNotDisturbDidStopNotification";

}  // namespace quendle
