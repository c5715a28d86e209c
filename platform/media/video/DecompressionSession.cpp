/*
 * Decodes one compressed sample per call: the sample goes to the decoder, finished frames are
 * drained, and the newest is converted to a bi-planar picture. The session owns its decoder, and
 * invalidate drops it, after which decodeFrame refuses to work. A status hook shared by all
 * sessions, guarded by its own mutex, can answer before the decoder is reached.
 */
#include "platform/media/video/DecompressionSession.h"

#include <mutex>

#include "platform/media/video/detail_Decoder.h"

namespace platform::media {

namespace {
std::mutex gHookMutex;
std::function<OSStatus()> gStatusHook;
}  // namespace

std::shared_ptr<DecompressionSession> DecompressionSession::create(
    std::shared_ptr<const VideoFormatDescription> description, OSStatus* status) {
    if (!description) {
        if (status) *status = kFormatDescriptionErrorInvalidParameter;
        return nullptr;
    }
    auto decoder = video_detail::Decoder::open(*description);
    if (!decoder) {
        if (status) *status = kVideoDecoderNotAvailableErr;
        return nullptr;
    }
    std::shared_ptr<DecompressionSession> session(new DecompressionSession);
    session->decoder_ = std::move(decoder);
    if (status) *status = kStatusOK;
    return session;
}

DecompressionSession::~DecompressionSession() = default;

OSStatus DecompressionSession::decodeFrame(const SampleBuffer& sample, std::shared_ptr<PixelBuffer>* picture) {
    // Cleared first, so a failed call or one that finishes no picture never leaves an earlier
    // picture behind.
    if (picture) picture->reset();
    {
        std::lock_guard lock(gHookMutex);
        if (gStatusHook) {
            // Runs with gHookMutex held, so the hook must not call setStatusHookForTesting, which
            // locks the same non-recursive mutex. An answer of 0 lets decoding go ahead.
            if (const OSStatus forced = gStatusHook()) return forced;
        }
    }
    if (!decoder_) return kVideoDecoderInvalidSessionErr;
    if (decoder_->send(sample) < 0) return kVideoDecoderBadDataErr;
    AVFrame* last = nullptr;
    // Drains the decoder completely. If several pictures come out, only the last is kept and the
    // earlier ones are freed here.
    while (AVFrame* frame = decoder_->receive()) {
        if (last) av_frame_free(&last);
        last = frame;
    }
    // The sample was accepted but completed no picture, as with one slice of several; that is
    // success with an empty result.
    if (!last) return kStatusOK;
    auto converted = video_detail::convertToBiPlanarFullRange(last);
    av_frame_free(&last);
    if (!converted) return kVideoDecoderBadDataErr;
    if (picture) *picture = std::move(converted);
    return kStatusOK;
}

void DecompressionSession::invalidate() { decoder_.reset(); }

void DecompressionSession::setStatusHookForTesting(std::function<OSStatus()> hook) {
    std::lock_guard lock(gHookMutex);
    gStatusHook = std::move(hook);
}

}  // namespace platform::media
