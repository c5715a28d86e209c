// DefaultTCPFrameReader: cuts control frames out of the bytes received on the control channel.
//
// Two ways in. read() takes the received chunk as it is and reads its frames in place, copying only
// the bytes of a frame (or a frame head) split across chunks into the reader's buffer: on a stream
// of whole frames no byte is copied at all. append() copies every chunk into that buffer and
// nextFrame / nextMessage read from it. Either way frames are read from a moving offset; consumed
// bytes are reclaimed only once they outweigh the unread ones, so each byte is copied a bounded
// number of times and the reader stays linear in the bytes received, whatever their mix of
// frames, garbage and split frames. Garbage without any magic is never kept beyond 3 bytes, and a
// frame's size is capped (DefaultTCPMessage::kMaximumFrameSize), so the buffer stays bounded too.
//
// Not thread-safe: the channel drives it from its parse pass under its receive-buffer lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"

namespace quendle {

class DefaultTCPFrameReader {
public:
    // Reads every whole frame that the buffered bytes and `bytes` hold, calling
    // onFrame(const DefaultTCPFrameView&) for each in order. A frame's views point into `bytes` or
    // into the reader's buffer and are valid during that call only. The same frames, garbage
    // drops and logs as append() followed by nextFrame() until none.
    template <class OnFrame>
    void read(wire::Bytes bytes, OnFrame&& onFrame);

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
    // nextFrame's step, into a view the caller keeps (read() reuses one for every buffered frame
    // instead of moving optionals around): false when more bytes are needed.
    bool readBufferedFrame(DefaultTCPFrameView* frame);
    // How many more bytes the buffered unread ones need before a reader step can advance: the
    // rest of a frame whose head is buffered, or up to a scannable head (more than 12 bytes).
    size_t wanted() const;
    // After a step took `taken` bytes of a chunk into the buffer: when every unread byte left in
    // the buffer is one of those, forgets them and answers how many of the `taken` stay unread
    // (the caller rewinds the chunk by that much and reads it in place); else answers 0.
    size_t giveBackTaken(size_t taken);

    std::vector<uint8_t> buffer_;
    size_t offset_ = 0;
    std::vector<DefaultTCPRecordView> records_;  // the last frame's records, storage kept
};

template <class OnFrame>
void DefaultTCPFrameReader::read(wire::Bytes bytes, OnFrame&& onFrame) {
    while (!bytes.empty()) {
        if (empty()) {
            // In place: frames straight from the chunk; only the unread tail is kept.
            size_t at = 0;
            while (at < bytes.size()) {
                const wire::Bytes unread = bytes.subspan(at);
                size_t frameSize = DefaultTCPMessage::wholeFrameSize(unread);
                const size_t consumed =
                    frameSize > 0 ? frameSize : DefaultTCPMessage::scanData(unread, &frameSize);
                if (consumed == 0) break;
                at += consumed;
                if (frameSize == 0) continue;
                DefaultTCPFrameView frame;
                DefaultTCPFrameView::readWhole(unread.first(frameSize), &records_, &frame);
                onFrame(static_cast<const DefaultTCPFrameView&>(frame));
            }
            append(bytes.subspan(at));
            return;
        }
        // A split frame or head: complete it in the buffer with as few bytes as it needs.
        const size_t taken = std::min(wanted(), bytes.size());
        append(bytes.first(taken));
        DefaultTCPFrameView frame;
        while (readBufferedFrame(&frame)) onFrame(static_cast<const DefaultTCPFrameView&>(frame));
        bytes = bytes.subspan(taken - giveBackTaken(taken));
    }
}

}  // namespace quendle
