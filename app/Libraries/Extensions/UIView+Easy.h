// UIView(Easy): operations on every view.
#pragma once

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace quendle {

// The view's whole hierarchy drawn into a transparent bitmap of its bounds size at the main screen's
// scale, as it shows now (presentation values of running animations); pending layout is not waited for.
platform::graphics::Image snapshotImage(const platform::ui::View& view);

}  // namespace quendle
