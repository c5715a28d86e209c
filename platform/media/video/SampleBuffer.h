// SampleBuffer: one sample of compressed video for a display layer or a decompression session.
//
// It owns a copy of its length-prefixed NAL units (each a 4-byte big-endian length, then the unit),
// refers to its format description, and carries attachments (display immediately, and whatever a
// caller stores). Made with `create`, which copies the bytes: the caller's bytes may be gone the
// moment it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/core/Value.h"
#include "platform/media/video/VideoFormatDescription.h"

namespace platform::media {

inline constexpr const char* kSampleAttachmentKeyDisplayImmediately = "DisplayImmediately";

class SampleBuffer {
public:
    // One sample over copies of the given blocks (appended in order). None, with the status, when
    // there is no description or no byte.
    static std::shared_ptr<SampleBuffer> create(std::shared_ptr<const VideoFormatDescription> description,
                                                const std::vector<std::span<const uint8_t>>& blocks,
                                                OSStatus* status = nullptr);
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    const std::shared_ptr<const VideoFormatDescription>& formatDescription() const { return description_; }
    long numSamples() const { return 1; }
    // The sample's bytes (followed in memory by zeroed padding the decoder may read ahead into).
    const uint8_t* data() const { return data_; }
    size_t dataLength() const { return size_; }
    // The NAL unit type of the sample's first unit (its header byte's low 5 bits).
    int firstUnitType() const { return size_ > 4 ? (data_[4] & 0x1F) : -1; }
    // True when the sample holds a slice of an IDR picture.
    bool isKeyFrame() const;

    // The sample's attachment dictionary (made on first use, like the platform's "create if
    // necessary").
    platform::Value attachment(const std::string& key) const;
    void setAttachment(const std::string& key, platform::Value value);

    // Opaque owner of the bytes, for zero-copy hand-over to the decoder.
    const std::shared_ptr<void>& storage() const { return storage_; }

private:
    SampleBuffer() = default;
    std::shared_ptr<const VideoFormatDescription> description_;
    std::shared_ptr<void> storage_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    mutable std::mutex mutex_;
    platform::Value::Dictionary attachments_;
};

}  // namespace platform::media
