/*
 * Takes compressed samples from a caller, decodes them on a serial queue and publishes each
 * picture as the current one. Enqueuing stamps a sample with the generation of that moment; when
 * its turn comes, decode compares the stamp with the present generation, so a flush invalidates
 * waiting samples without removing them from the queue. The state is a separate shared object
 * because queued blocks hold it and may outlive the layer. Its mutex is held for short reads and
 * writes, not while a sample is being decoded or a handler runs.
 */
#include "platform/media/video/SampleBufferDisplayLayer.h"

#include <mutex>

#include "platform/media/video/detail_Decoder.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::media {

struct SampleBufferDisplayLayer::State {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("SampleBufferDisplayLayer.decodeQueue");

    // Guards the fields from generation to timebase. The counters are atomic, so their getters do
    // without it.
    mutable std::mutex mutex;
    uint64_t generation = 0;  // moves on with every flush
    bool needKeyFrame = true;
    Status status = Status::Unknown;
    std::optional<Error> error;
    std::shared_ptr<PixelBuffer> current;
    PresentHandler presentHandler;
    std::string gravity = kLayerVideoGravityResizeAspect;
    std::optional<Timebase> timebase;
    std::atomic<uint64_t> presented{0}, dropped{0}, decodeErrors{0};

    // Only on the queue.
    std::unique_ptr<video_detail::Decoder> decoder;

    // Takes the mutex itself, so the caller must not hold it. From here on decode drops every
    // sample until a flush resets the status.
    void fail(Error e) {
        std::lock_guard lock(mutex);
        status = Status::Failed;
        error = std::move(e);
    }

    void decode(const SampleBuffer& sample, uint64_t sampleGeneration) {
        {
            std::lock_guard lock(mutex);
            // Stamped with generation 3, a sample is dropped if a flush has since made it 4. The
            // key frame test comes last, so stale samples are not scanned.
            if (sampleGeneration != generation || status == Status::Failed ||
                (needKeyFrame && !sample.isKeyFrame())) {
                ++dropped;
                return;
            }
            needKeyFrame = false;
        }
        const auto& description = *sample.formatDescription();
        if (!decoder || !decoder->sameDescription(description)) {
            // The old decoder goes before the new one is opened. If opening fails, the pointer
            // stays empty, and the first sample let through after a flush tries again.
            decoder.reset();
            std::string why;
            decoder = video_detail::Decoder::open(description, &why);
            if (!decoder) {
                ++dropped;
                fail(Error(kDisplayLayerErrorDomain, kDisplayLayerErrorDecoderNotFound,
                           {{Error::kLocalizedDescriptionKey, Value("Cannot Decode: " + why)}}));
                return;
            }
        }
        if (decoder->send(sample) < 0) ++decodeErrors;
        // One sample may yield no picture or several, so the decoder is drained after each send,
        // even one that returned an error.
        while (AVFrame* frame = decoder->receive()) {
            auto picture = video_detail::wrapFrame(frame);
            PresentHandler handler;
            uint64_t number = 0;
            {
                std::lock_guard lock(mutex);
                current = picture;
                if (status == Status::Unknown) status = Status::Rendering;
                number = ++presented;
                handler = presentHandler;
            }
            // Called on a copy and outside the lock, so the handler can use the layer's getters or
            // replace itself without deadlocking on the mutex.
            if (handler) handler(picture, number);
        }
    }
};

std::shared_ptr<SampleBufferDisplayLayer> SampleBufferDisplayLayer::make() {
    return std::shared_ptr<SampleBufferDisplayLayer>(new SampleBufferDisplayLayer);
}

SampleBufferDisplayLayer::SampleBufferDisplayLayer() : state_(std::make_shared<State>()) {}

SampleBufferDisplayLayer::~SampleBufferDisplayLayer() {
    // Work still queued finds the state alive and then lets it go with the decoder.
    std::lock_guard lock(state_->mutex);
    // Samples still waiting now carry an old generation, so they are dropped instead of decoded.
    ++state_->generation;
    state_->presentHandler = nullptr;
}

void SampleBufferDisplayLayer::enqueueSampleBuffer(std::shared_ptr<SampleBuffer> sample) {
    if (!sample || !sample->formatDescription()) return;
    uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        generation = state_->generation;
    }
    // The block captures the state and not the layer, so a waiting sample does not keep the layer
    // alive.
    state_->queue->async([state = state_, sample = std::move(sample), generation] {
        state->decode(*sample, generation);
    });
}

void SampleBufferDisplayLayer::flush() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->generation;
        state_->needKeyFrame = true;
        if (state_->status == Status::Failed) state_->status = Status::Unknown;
        state_->error.reset();
    }
    // The decoder belongs to the queue, so it is flushed there: after the samples enqueued
    // earlier, which the new generation drops, and before those enqueued once this call has
    // returned.
    state_->queue->async([state = state_] {
        if (state->decoder) state->decoder->flush();
    });
}

SampleBufferDisplayLayer::Status SampleBufferDisplayLayer::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::optional<Error> SampleBufferDisplayLayer::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

std::string SampleBufferDisplayLayer::videoGravity() const {
    std::lock_guard lock(state_->mutex);
    return state_->gravity;
}

void SampleBufferDisplayLayer::setVideoGravity(std::string gravity) {
    std::lock_guard lock(state_->mutex);
    state_->gravity = std::move(gravity);
}

std::optional<Timebase> SampleBufferDisplayLayer::controlTimebase() const {
    std::lock_guard lock(state_->mutex);
    return state_->timebase;
}

void SampleBufferDisplayLayer::setControlTimebase(Timebase timebase) {
    std::lock_guard lock(state_->mutex);
    state_->timebase = timebase;
}

std::shared_ptr<PixelBuffer> SampleBufferDisplayLayer::currentPixelBuffer() const {
    std::lock_guard lock(state_->mutex);
    return state_->current;
}

uint64_t SampleBufferDisplayLayer::presentedCount() const { return state_->presented.load(); }
uint64_t SampleBufferDisplayLayer::droppedCount() const { return state_->dropped.load(); }
uint64_t SampleBufferDisplayLayer::decodeErrorCount() const { return state_->decodeErrors.load(); }

void SampleBufferDisplayLayer::setPresentHandler(PresentHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->presentHandler = std::move(handler);
}

void SampleBufferDisplayLayer::failForTesting(Error error) { state_->fail(std::move(error)); }

// The queue is serial, so an empty block run synchronously returns only after the blocks queued
// before it.
void SampleBufferDisplayLayer::waitUntilIdle() const { state_->queue->sync([] {}); }

}  // namespace platform::media
