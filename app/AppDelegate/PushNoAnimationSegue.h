// PushNoAnimationSegue: a storyboard segue that pushes its destination onto the source's navigation
// controller without animation (nothing happens when the source has none).
#pragma once

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

class PushNoAnimationSegue : public platform::ui::StoryboardSegue {
public:
    using StoryboardSegue::StoryboardSegue;
    void perform();
};

}  // namespace quendle
