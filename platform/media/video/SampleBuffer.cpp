/*
 * Packs the caller's blocks into one padded allocation, then walks the length-prefixed units in it
 * to tell whether the sample is a key frame. Bytes, size and description are set while the sample
 * is being made and not changed afterwards, so they are read without a lock. Attachments can
 * change later, so both accessors take the mutex.
 */
#include "platform/media/video/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform::media {

std::shared_ptr<SampleBuffer> SampleBuffer::create(std::shared_ptr<const VideoFormatDescription> description,
                                                   const std::vector<std::span<const uint8_t>>& blocks,
                                                   OSStatus* status) {
    size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    if (!description || total == 0) {
        if (status) *status = kSampleBufferErrorInvalidParameter;
        return nullptr;
    }
    // Zeroed padding behind the bytes: the decoder reads ahead in whole words.
    auto bytes = std::make_shared<std::vector<uint8_t>>(total + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    size_t at = 0;
    for (const auto& block : blocks) {
        std::copy(block.begin(), block.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
        at += block.size();
    }
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer);
    sample->description_ = std::move(description);
    // Moving the shared_ptr below leaves the vector where it is, so this pointer stays valid for
    // as long as storage_ holds the bytes. The size leaves out the padding.
    sample->data_ = bytes->data();
    sample->size_ = total;
    sample->storage_ = std::move(bytes);
    if (status) *status = kStatusOK;
    return sample;
}

SampleBuffer::~SampleBuffer() = default;

bool SampleBuffer::isKeyFrame() const {
    // Any unit of the sample being an IDR slice makes it a key frame.
    size_t at = 0;
    while (at + 5 <= size_) {
        const size_t length = (size_t{data_[at]} << 24) | (size_t{data_[at + 1]} << 16) |
                              (size_t{data_[at + 2]} << 8) | size_t{data_[at + 3]};
        if ((data_[at + 4] & 0x1F) == 5) return true;
        // The loop condition guarantees 5 bytes from `at`, so this subtraction cannot wrap. A
        // length that runs past the end stops the walk.
        if (length > size_ - at - 4) break;
        at += 4 + length;
    }
    return false;
}

platform::Value SampleBuffer::attachment(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = attachments_.find(key);
    return it == attachments_.end() ? platform::Value() : it->second;
}

void SampleBuffer::setAttachment(const std::string& key, platform::Value value) {
    std::lock_guard lock(mutex_);
    attachments_[key] = std::move(value);
}

}  // namespace platform::media
