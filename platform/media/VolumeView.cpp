/*
 * Builds volume views through the view hierarchy's common creation helper.
 */
#include "platform/media/VolumeView.h"

namespace platform::media {

std::shared_ptr<VolumeView> VolumeView::make(const ui::Rect& frame) {
    return View::create<VolumeView>(frame);
}

}  // namespace platform::media
