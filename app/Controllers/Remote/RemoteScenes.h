// The storyboards of the remote-input screen and the three pads, as scene
// factories in code: "RemoteInput" (initial scene RemoteInputViewController),
// "JoystickPad", "SensorPad" and "DumbPad" (initial scenes and identifiers
// named after their controller classes). Also declares the natural sizes of the
// pads' images, for builds whose bundle has no image files.
#pragma once

#include <memory>

#include "platform/ui/controllers/ViewController.h"

namespace quendle {

// Idempotent.
void registerRemoteScenes();

// A pad's size transition: its transitingSize flag is set now and cleared when the transition's
// animation completes (at once without a coordinator).
void markTransitingSize(platform::ui::ViewController& controller,
                        const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator);

}  // namespace quendle
