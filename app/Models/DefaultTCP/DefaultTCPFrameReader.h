// DefaultTCPFrameReader: cuts control frames out of the bytes received on the control channel.
//
// Received chunks are appended to one buffer and frames are read from a moving offset; consumed
// bytes are reclaimed only once they outweigh the unread ones, so each byte is copied a bounded
// number of times and the reader stays linear in the bytes received, whatever their mix of
// frames, garbage and split frames. Garbage without any magic is never kept beyond 3 bytes, and a
// frame's size is capped (DefaultTCPMessage::kMaximumFrameSize), so the buffer stays bounded too.
//
// Not thread-safe: the channel drives it from its parse pass under its receive-buffer lock.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"

namespace quendle {

class DefaultTCPFrameReader {
public:
    void append(wire::Bytes bytes);

    // The next whole frame, or none when more bytes are needed. Runs reader steps
    // (DefaultTCPMessage::parseData), dropping garbage and bad frames on the way.
    std::optional<DefaultTCPMessage> nextMessage();
    // The same frame read in place, without a copy or an allocation once the reader is warm: its
    // views point into the reader's buffer and its record list is the reader's, both valid until
    // the next append, nextFrame, nextMessage or clear. `message()` gives the owning form.
    std::optional<DefaultTCPFrameView> nextFrame();

    // Bytes received and not yet cut into frames or dropped.
    size_t bufferedSize() const { return buffer_.size() - offset_; }
    bool empty() const { return bufferedSize() == 0; }
    // Forgets every buffered byte (the connection was lost).
    void clear();

private:
    std::vector<uint8_t> buffer_;
    size_t offset_ = 0;
    std::vector<DefaultTCPRecordView> records_;  // the last frame's records, storage kept
};

}  // namespace quendle
