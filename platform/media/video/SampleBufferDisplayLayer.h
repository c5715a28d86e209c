// SampleBufferDisplayLayer: a layer that decodes the compressed samples enqueued into it and shows
// the newest picture.
//
// Decoding runs on the layer's own serial queue (libavcodec, one thread), in enqueue order; the
// caller never waits for it. Each finished picture replaces the one shown and is counted.
//
// Key frames: a new layer, and a layer after `flush`, drops samples until one holds an IDR slice
// (nothing could be shown from them). `flush` also drops what was enqueued before it and not yet
// decoded, and clears a failed status.
//
// Failure: when the decoder cannot open with a sample's format description (or a test forces it),
// the status becomes failed with an error, and every sample is dropped until a flush. A sample that
// merely fails to decode is counted and skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/media/video/PixelBuffer.h"
#include "platform/media/video/SampleBuffer.h"
#include "platform/ui/Layer.h"

namespace platform::media {

inline constexpr const char* kLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr const char* kLayerVideoGravityResize = "AVLayerVideoGravityResize";
// The error domain and code of a layer whose decoder cannot work with its samples.
inline constexpr const char* kDisplayLayerErrorDomain = "AVFoundationErrorDomain";
inline constexpr long long kDisplayLayerErrorDecoderNotFound = -11833;

// A control timebase: a time that runs at a rate from the moment it was set (on the host clock).
struct Timebase {
    double time = 0;
    double rate = 0;
};

class SampleBufferDisplayLayer : public ui::Layer {
public:
    enum class Status { Unknown, Rendering, Failed };

    static std::shared_ptr<SampleBufferDisplayLayer> make();
    ~SampleBufferDisplayLayer() override;

    void enqueueSampleBuffer(std::shared_ptr<SampleBuffer> sample);
    void flush();

    Status status() const;
    std::optional<Error> error() const;

    std::string videoGravity() const;
    void setVideoGravity(std::string gravity);
    std::optional<Timebase> controlTimebase() const;
    void setControlTimebase(Timebase timebase);

    // The picture shown now (none before the first).
    std::shared_ptr<PixelBuffer> currentPixelBuffer() const;
    // Pictures presented, samples dropped (waiting for a key frame, failed, flushed), samples the
    // decoder refused.
    uint64_t presentedCount() const;
    uint64_t droppedCount() const;
    uint64_t decodeErrorCount() const;

    // Called on the layer's queue with each picture as it is presented and its number (from 1).
    using PresentHandler = std::function<void(const std::shared_ptr<PixelBuffer>&, uint64_t)>;
    void setPresentHandler(PresentHandler handler);

    // Turns the layer failed with `error`, as a decoder that broke would.
    void failForTesting(Error error);
    // Waits until every sample enqueued so far has been handled.
    void waitUntilIdle() const;

    struct State;

protected:
    SampleBufferDisplayLayer();

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::media
