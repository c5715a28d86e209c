// Names of the notifications the remote-input coordinator and the pads post and
// observe.
#pragma once

namespace quendle {

// Posted by the pads on a shake (the text is the notification's name).
inline constexpr const char* ShakeNotification = "NSString *const ShakeNotification";
inline constexpr const char* ScreenMirrorStateDidChangeNotification =
    "ScreenMirrorStateDidChangeNotification";
inline constexpr const char* ScreenMirrorStateKey = "ScreenMirrorStateKey";
inline constexpr const char* ForeceFlushVideoNotification = "ForeceFlushVideoNotification";
inline constexpr const char* DoNotDisturbDidStartNotification = "DoNotDisturbDidStartNotification";
inline constexpr const char* DoNotDisturbDidStopNotification = "DoNotDisturbDidStopNotification";

}  // namespace quendle
