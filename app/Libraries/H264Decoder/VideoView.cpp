/*
 * Shows video samples through a display layer and can redraw the newest picture into a bitmap. The
 * constructor hands the layer to the base view, and setupVideoLayer keeps a typed pointer to it,
 * which both picture methods query for the current pixel buffer.
 */
#include "app/Libraries/H264Decoder/VideoView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/AspectRatio.h"

namespace quendle {

using namespace platform;
using namespace platform::ui;

std::shared_ptr<VideoView> VideoView::initWithFrame(const Rect& frame) { return View::create<VideoView>(frame); }

VideoView::VideoView(const Rect& frame)
    : View(frame, media::SampleBufferDisplayLayer::make()) {
    setupVideoLayer();
}

void VideoView::setupVideoLayer() {
    // The unchecked cast holds because the constructor gave the base view exactly this kind of
    // layer.
    videoLayer_ = std::static_pointer_cast<media::SampleBufferDisplayLayer>(layer());
    videoLayer_->setVideoGravity(media::kLayerVideoGravityResizeAspect);
    videoLayer_->setBackgroundColor(Color::black());
    // A control timebase on the host clock at 5 s, running at rate 1.
    videoLayer_->setControlTimebase(media::Timebase{5.0, 1.0});
    setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
}

std::optional<Size> VideoView::pictureSize() const {
    auto picture = videoLayer_->currentPixelBuffer();
    if (!picture || picture->width() <= 0 || picture->height() <= 0) return std::nullopt;
    return Size{double(picture->width()), double(picture->height())};
}

graphics::Image VideoView::currentPixels() const {
    const Rect box = bounds();
    // Two pixels per point, kept within 1 to 4096, so empty bounds still give a 1-pixel canvas.
    const int width = std::clamp(static_cast<int>(std::lround(box.size.width * 2)), 1, 4096);
    const int height = std::clamp(static_cast<int>(std::lround(box.size.height * 2)), 1, 4096);
    auto canvas = graphics::Bitmap::make(width, height, graphics::PixelFormat::Rgba);
    if (!canvas) return {};
    // Filled first, so the bars around the picture are black, as is the whole image when there is
    // no picture or its conversion fails.
    canvas->fill(0xFF000000u);
    if (auto picture = videoLayer_->currentPixelBuffer()) {
        const Rect fit = graphics::makeRectWithAspectRatioInsideRect(
            {double(picture->width()), double(picture->height())}, Rect{0, 0, double(width), double(height)});
        // The limits keep the row copies below inside the canvas. A square picture in 320 x 180
        // points gives a 640 x 360 canvas, a 360 x 360 fit, left 140 and top 0.
        const int fitW = std::clamp(static_cast<int>(std::lround(fit.width())), 1, width);
        const int fitH = std::clamp(static_cast<int>(std::lround(fit.height())), 1, height);
        if (auto scaled = picture->toBitmap(fitW, fitH)) {
            const int left = (width - fitW) / 2, top = (height - fitH) / 2;
            for (int y = 0; y < fitH; ++y)
                std::memcpy(canvas->row(top + y) + static_cast<size_t>(left) * 4, scaled->row(y),
                            static_cast<size_t>(fitW) * 4);
        }
    }
    return graphics::Image(std::move(*canvas), 2.0);
}

}  // namespace quendle
