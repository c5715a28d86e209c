// VideoView: a view whose layer is a sample-buffer display layer, set up to show each enqueued
// sample at once, scaled to fit on black. Screenshots get the newest picture the same way.
#pragma once

#include <memory>
#include <optional>

#include "platform/media/video/SampleBufferDisplayLayer.h"
#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

namespace quendle {

class VideoView : public platform::ui::View, public platform::ui::ProvidesPixels {
public:
    static std::shared_ptr<VideoView> initWithFrame(const platform::ui::Rect& frame);

    const std::shared_ptr<platform::media::SampleBufferDisplayLayer>& videoLayer() const { return videoLayer_; }

    // The newest picture's size in pixels, none before the first.
    std::optional<platform::ui::Size> pictureSize() const;
    // The newest picture, aspect-fit on black, in the view's bounds at twice its point size.
    platform::graphics::Image currentPixels() const override;

    explicit VideoView(const platform::ui::Rect& frame);

private:
    void setupVideoLayer();
    std::shared_ptr<platform::media::SampleBufferDisplayLayer> videoLayer_;
};

}  // namespace quendle
