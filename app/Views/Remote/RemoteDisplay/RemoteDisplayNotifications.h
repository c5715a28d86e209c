// Notifications of the mirrored screen's overlays, observed by both mirror pages so that only one of
// the assistive panel and the touch layer takes touches at a time.
#pragma once

namespace quendle {

// Posted on the main thread (object none) by the assistive panel: 1 while the user works it, 0 when
// done.
inline constexpr const char* RemoteDisplayAssistiveNotification = "RemoteDisplayAssistiveNotification";
inline constexpr const char* AssistiveAciveKey = "AssistiveAciveKey";

// Posted (object none) on every change of the touch layer's slot mask: 1 while any finger holds a
// slot, else 0.
inline constexpr const char* RemoteDisplayInteractionViewActiveNotification =
    "RemoteDisplayInteractionViewActiveNotification";
inline constexpr const char* InteractionActiveKey = "InteractionActiveKey";

}  // namespace quendle
