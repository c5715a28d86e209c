// VolumeView: the system's volume view. While one is in a window the phone shows no volume overlay
// of its own when a key is pressed; this stand-in draws nothing and only keeps its place in the tree.
#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform::media {

class VolumeView : public ui::View {
public:
    static std::shared_ptr<VolumeView> make(const ui::Rect& frame = {});
    explicit VolumeView(const ui::Rect& frame) : View(frame) {}
};

}  // namespace platform::media
