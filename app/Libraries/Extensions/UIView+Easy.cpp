/*
 * Hands a view to the renderer and returns the resulting image.
 */
#include "app/Libraries/Extensions/UIView+Easy.h"

#include "platform/ui/render/Renderer.h"

namespace quendle {

platform::graphics::Image snapshotImage(const platform::ui::View& view) { return platform::ui::renderView(view); }

}  // namespace quendle
