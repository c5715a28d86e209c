#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"

#include <algorithm>

namespace quendle {

void DefaultTCPFrameReader::append(wire::Bytes bytes) {
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > 0 && offset_ >= buffer_.size() - offset_) {
        // Reclaim the consumed front only when it is at least as large as what is left, so the
        // copy is paid for by the bytes already consumed.
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(offset_), buffer_.end(), buffer_.begin());
        buffer_.resize(buffer_.size() - offset_);
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<DefaultTCPMessage> DefaultTCPFrameReader::nextMessage() {
    auto frame = nextFrame();
    if (!frame) return std::nullopt;
    return frame->message();
}

std::optional<DefaultTCPFrameView> DefaultTCPFrameReader::nextFrame() {
    DefaultTCPFrameView frame;
    if (!readBufferedFrame(&frame)) return std::nullopt;
    return frame;
}

bool DefaultTCPFrameReader::readBufferedFrame(DefaultTCPFrameView* frame) {
    while (offset_ < buffer_.size()) {
        const wire::Bytes unread(buffer_.data() + offset_, buffer_.size() - offset_);
        size_t frameSize = 0;
        const size_t consumed = DefaultTCPMessage::scanData(unread, &frameSize);
        if (consumed == 0) break;
        offset_ += consumed;
        if (frameSize == 0) continue;
        DefaultTCPFrameView::readWhole(unread.first(frameSize), &records_, frame);
        return true;
    }
    return false;
}

size_t DefaultTCPFrameReader::wanted() const {
    const size_t unread = bufferedSize();
    constexpr size_t kScannable = DefaultTCPMessage::messageHeaderLength() + 1;
    if (unread < kScannable) return kScannable - unread;
    // A step left more than a head unread, so a valid head of a frame not yet whole begins here.
    const size_t size = size_t{wire::readU32BE(wire::Bytes(buffer_).subspan(offset_), 8)} + 12;
    return size > unread ? size - unread : 1;
}

size_t DefaultTCPFrameReader::giveBackTaken(size_t taken) {
    const size_t unread = bufferedSize();
    if (unread > taken) return 0;
    clear();
    return unread;
}

void DefaultTCPFrameReader::clear() {
    buffer_.clear();
    offset_ = 0;
}

}  // namespace quendle
