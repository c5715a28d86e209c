// The link's report that the box started or stopped mirroring its screen: posted by the link,
// observed by the remote-input coordinator and the pads.
#pragma once

namespace quendle {

inline constexpr const char* ScreenMirrorStateDidChangeNotification = "ScreenMirrorStateDidChangeNotification";
inline constexpr const char* ScreenMirrorStateKey = "ScreenMirrorStateKey";

}  // namespace quendle
