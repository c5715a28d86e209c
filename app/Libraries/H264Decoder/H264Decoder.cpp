/*
 * Takes a stream's NAL units one at a time and turns coded slices into samples or decoded
 * pictures. Parameter sets are copied into sps_ and pps_, and once both are present they produce
 * the format description that later samples and the decompression session are built from. The
 * session is made only when the first slice needs a picture, and it is dropped when the
 * description is replaced or the session is reported invalid, so the next slice builds a fresh
 * one. Slices that arrive before a description exists give no result.
 */
#include "app/Libraries/H264Decoder/H264Decoder.h"

#include <algorithm>

#include "app/Libraries/Logging/Log.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::media;

namespace {
std::string statusErrorDescription(OSStatus status) {
    return "Error Domain=NSOSStatusErrorDomain Code=" + std::to_string(status) + " \"(null)\"";
}
}  // namespace

H264Decoder::~H264Decoder() {
    freeVideoFormatDescription();
    freeDecompressionSession();
    freeCMemory();
}

// Slice types 1 to 5 become a one-unit sample, while types 7 and 8 only update decoder state. A
// null result is therefore normal and does not by itself mean an error.
std::shared_ptr<SampleBuffer> H264Decoder::decodeNALUToCMSampleBufferRef(const NALU& nalu) {
    const long type = nalu.naluType();
    if (NALUIsVideoCodingLayer(type)) return parseNALUToSampleBuffer({&nalu});
    if (type == 7 || type == 8) {
        initVideoFormatDescriptionWithNALU(nalu);
        return nullptr;
    }
    QLogInfo("Ignore non-VLC or non-PPS or non-SPS, nalu type value: %ld type: %@", type,
             std::string(NALUTypeNames(type).value_or("")));
    return nullptr;
}

std::shared_ptr<PixelBuffer> H264Decoder::decodeNALUToCVPixelBuffer(const NALU& nalu) {
    const long type = nalu.naluType();
    if (NALUIsVideoCodingLayer(type)) return parseNALUToPixelBuffer(nalu);
    if (type == 7 || type == 8) {
        initVideoFormatDescriptionWithNALU(nalu);
        return nullptr;
    }
    QLogInfo("Ignore non-VLC or non-PPS or non-SPS, nalu type value: %ld type: %@", type,
             std::string(NALUTypeNames(type).value_or("")));
    return nullptr;
}

bool H264Decoder::keep(platform::Data& kept, const uint8_t* bytes, int64_t size) {
    // Sizes are compared first, so std::equal reads from bytes only when both ranges have the same
    // length.
    if (static_cast<int64_t>(kept.size()) == size && std::equal(kept.begin(), kept.end(), bytes)) return false;
    kept.assign(bytes, bytes + size);
    return true;
}

void H264Decoder::initSequenceParameterSetWithNALU(const NALU& nalu) {
    // keep() has to stand on the left of &&: the set must be stored even while there is no
    // description yet. The unit must be of type 7, since for any other type sps() is null with
    // size 0 and the kept set would be emptied.
    if (keep(sps_, nalu.sps(), nalu.spsSize()) && videoFormatDescription_) parameterSetsChanged_ = true;
}

void H264Decoder::initPictureParameterSetWithVideoPacet(const NALU& nalu) {
    if (keep(pps_, nalu.pps(), nalu.ppsSize()) && videoFormatDescription_) parameterSetsChanged_ = true;
}

// Before the first description, either set may arrive first and the second one completes the pair.
// Afterwards a type 7 unit is only stored, and the type 8 unit that follows triggers the rebuild,
// even if only the sequence set differed.
void H264Decoder::initVideoFormatDescriptionWithNALU(const NALU& nalu) {
    if (nalu.naluType() == 7) {
        initSequenceParameterSetWithNALU(nalu);
        // With a description, a new pair is complete only with the picture set that follows.
        if (videoFormatDescription_) return;
    } else {
        initPictureParameterSetWithVideoPacet(nalu);
        if (videoFormatDescription_) {
            if (!parameterSetsChanged_) return;
            parameterSetsChanged_ = false;
            // If creation fails, the old description and its session both stay in use.
            if (auto replacement = createVideoFormatDescription()) {
                videoFormatDescription_ = std::move(replacement);
                // The session decodes the old stream's pictures only.
                freeDecompressionSession();
            }
            return;
        }
    }
    videoFormatDescription_ = createVideoFormatDescription();
}

std::shared_ptr<const VideoFormatDescription> H264Decoder::createVideoFormatDescription() {
    if (sps_.empty() || pps_.empty()) return nullptr;
    // The kept sets start at the header byte, without the prefix. The final 4 matches the 4-byte
    // length that NALU writes in front of each unit.
    return VideoFormatDescription::createFromH264ParameterSets(sps_.data(), sps_.size(), pps_.data(), pps_.size(), 4);
}

std::shared_ptr<SampleBuffer> H264Decoder::parseNALUToSampleBuffer(const std::vector<const NALU*>& nalus) {
    if (!videoFormatDescription_ || nalus.empty()) return nullptr;
    std::vector<std::span<const uint8_t>> blocks;
    blocks.reserve(nalus.size());
    // Each block covers the whole unit, length prefix included, and points into the unit's own
    // buffer, so the units must outlive this call.
    for (const NALU* nalu : nalus) blocks.emplace_back(nalu->buffer(), static_cast<size_t>(nalu->size()));
    OSStatus status = kStatusOK;
    auto sample = SampleBuffer::create(videoFormatDescription_, blocks, &status);
    if (!sample) {
        if (nalus.size() == 1) {
            QLogError("IOS8VT create CMBlockBufferRef failed with status=%d", static_cast<int>(status));
        } else {
            QLogError("Error creating block buffer = %@", statusErrorDescription(status));
        }
    }
    return sample;
}

bool H264Decoder::createDecompressionSession() {
    // Starts as an error code, so the log line shows a failure even if create sets no status.
    OSStatus status = kFormatDescriptionErrorInvalidParameter;
    decompressSession_ = DecompressionSession::create(videoFormatDescription_, &status);
    if (!decompressSession_) QLogError("Create decoder session failed with status = %d", static_cast<int>(status));
    return decompressSession_ != nullptr;
}

bool H264Decoder::initDecoder() {
    createDecompressionSession();
    return true;
}

std::shared_ptr<PixelBuffer> H264Decoder::parseNALUToPixelBuffer(const NALU& nalu) {
    if (!decompressSession_) {
        initDecoder();
        // Creation can fail. The session then stays null and the next slice tries again.
        if (!decompressSession_) return nullptr;
    }
    auto sample = parseNALUToSampleBuffer({&nalu});
    if (!sample) return nullptr;
    std::shared_ptr<PixelBuffer> picture;
    const OSStatus status = decompressSession_->decodeFrame(*sample, &picture);
    if (status == kVideoDecoderBadDataErr) {
        QLogError("IOS8VT: decode failed status=%d(Bad data)", static_cast<int>(status));
    } else if (status == kVideoDecoderInvalidSessionErr) {
        QLogError("IOS8VT: Invalid session, reset decoder session");
        // The current slice is lost, but the next one finds no session and creates a new one from
        // the same description.
        freeDecompressionSession();
    } else if (status != kStatusOK) {
        QLogError("IOS8VT: decode failed status=%d", static_cast<int>(status));
    }
    return status == kStatusOK ? picture : nullptr;
}

void H264Decoder::freeVideoFormatDescription() { videoFormatDescription_.reset(); }

void H264Decoder::freeDecompressionSession() {
    // Invalidated before the reference is let go, as other holders of the pointer could otherwise
    // keep a live session.
    if (decompressSession_) decompressSession_->invalidate();
    decompressSession_.reset();
}

// Leaves the description alone. If one exists, the next sets differ from the now empty ones and so
// cause a rebuild.
void H264Decoder::freeCMemory() {
    sps_.clear();
    pps_.clear();
}

}  // namespace quendle
