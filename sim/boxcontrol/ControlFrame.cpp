/*
 * Builds, parses and finds control frames in a byte stream. Received bytes are appended to a
 * buffer, and each call to next() takes at most one event from its front: a decoded frame, or a
 * stretch that was skipped and why. A frame is six big-endian words followed by keyed records, and
 * encode() and decode() must agree on that layout. After bad input the reader finds its place
 * again by searching for the next magic.
 */
#include "sim/boxcontrol/ControlFrame.h"

#include <algorithm>
#include <cstring>

namespace sim::control {

uint32_t readU32(const uint8_t* p) {
    // Each byte is widened before the shift; otherwise it would be promoted to a signed int, which
    // a top byte of 0x80 or more would overflow. The caller must have 4 bytes at `p`.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void appendU32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Record Record::text(std::string key, std::string_view value) {
    return Record{static_cast<uint32_t>(RecordType::String), std::move(key),
                  Bytes(value.begin(), value.end())};
}

Record Record::bytes(std::string key, Bytes value) {
    return Record{static_cast<uint32_t>(RecordType::ByteArray), std::move(key), std::move(value)};
}

const Record* Frame::record(std::string_view key) const {
    // Searches from the back, so of several records with the same key the last one counts. The
    // pointer is valid only until the records change.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->key == key) return &*it;
    }
    return nullptr;
}

void Frame::put(Record record) {
    // Drops every earlier record with this key, so one remains and it moves to the end. The new
    // record is moved from only afterwards, because the comparison needs its key.
    records.erase(
        std::remove_if(records.begin(), records.end(), [&](const Record& r) { return r.key == record.key; }),
        records.end());
    records.push_back(std::move(record));
}

std::string Frame::moduleName() const {
    const Record* from = record(kKeyFrom);
    if (!from) return {};
    const std::string text = from->dataText();
    // Keeps what follows the last colon: "a:b:LoginAndPay" gives "LoginAndPay".
    const auto colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// The other words are big-endian, so a little-endian code is swapped on its way in and out:
// 0x00010001 is stored as 0x01000100 and sent as 01 00 01 00.
uint32_t Frame::argument2LittleEndian() const { return byteSwap32(argument2); }
void Frame::setArgument2LittleEndian(uint32_t code) { argument2 = byteSwap32(code); }

Bytes Frame::encode() const {
    size_t recordBytes = 0;
    for (const auto& r : records) recordBytes += r.size();
    Bytes out;
    out.reserve(kFrameHeadSize + recordBytes);
    appendU32(out, magic);
    appendU32(out, version);
    // Counts the three words after the length word plus the records, not the 12 bytes up to and
    // including it. A 4-byte key with 10 data bytes makes a 26-byte record, a length of 38 and a
    // frame of 50 bytes.
    appendU32(out, static_cast<uint32_t>(12 + recordBytes));
    appendU32(out, what);
    appendU32(out, argument1);
    appendU32(out, argument2);
    for (const auto& r : records) {
        appendU32(out, r.type);
        appendU32(out, static_cast<uint32_t>(r.key.size()));
        out.insert(out.end(), r.key.begin(), r.key.end());
        appendU32(out, static_cast<uint32_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

// Relies on `size` alone: magic, version and the length word are not checked here, as next() has
// done that. Records read before a truncated one are kept.
Frame Frame::decode(const uint8_t* bytes, size_t size) {
    Frame frame;
    if (size < kFrameHeadSize) {
        frame.recordsTruncated = true;
        return frame;
    }
    frame.magic = readU32(bytes);
    frame.version = readU32(bytes + 4);
    frame.what = readU32(bytes + 12);
    frame.argument1 = readU32(bytes + 16);
    frame.argument2 = readU32(bytes + 20);
    size_t at = kFrameHeadSize;
    // Every length is checked against what is left before it is used, in 64-bit arithmetic, so a
    // length word near 2^32 cannot wrap around.
    while (at < size) {
        const size_t left = size - at;
        if (left < 8) {
            frame.recordsTruncated = true;
            break;
        }
        const uint32_t type = readU32(bytes + at);
        const uint64_t keyLength = readU32(bytes + at + 4);
        // The 12 covers the type and both length words, so the data length read below lies inside
        // the buffer. With 20 bytes left and a 4-byte key, 4 data bytes fit and 5 do not.
        if (keyLength + 12 > left) {
            frame.recordsTruncated = true;
            break;
        }
        const uint64_t dataLength = readU32(bytes + at + 8 + keyLength);
        if (12 + keyLength + dataLength > left) {
            frame.recordsTruncated = true;
            break;
        }
        Record record;
        record.type = type;
        record.key.assign(reinterpret_cast<const char*>(bytes + at + 8), static_cast<size_t>(keyLength));
        const uint8_t* data = bytes + at + 12 + keyLength;
        record.data.assign(data, data + dataLength);
        frame.records.push_back(std::move(record));
        at += static_cast<size_t>(12 + keyLength + dataLength);
    }
    return frame;
}

const char* readerEventName(ReaderEvent::Kind kind) {
    switch (kind) {
    case ReaderEvent::Kind::Frame: return "frame";
    case ReaderEvent::Kind::DirtyData: return "dirty data";
    case ReaderEvent::Kind::WrongVersion: return "wrong version";
    case ReaderEvent::Kind::BadLength: return "bad length";
    }
    return "?";
}

void FrameReader::append(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // Consumed bytes are dropped only once they are at least half the buffer, so every byte is
    // moved a bounded number of times: the reader stays linear in the bytes received.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

// Call it until it returns nothing, which means that more bytes are needed. Each event moves the
// start past the bytes it reports, so the loop ends.
std::optional<ReaderEvent> FrameReader::next() {
    const uint8_t* begin = buffer_.data() + start_;
    const size_t available = buffer_.size() - start_;
    if (available < 4) return std::nullopt;

    static constexpr uint8_t kMagicBytes[4] = {0x12, 0x34, 0x56, 0x78};
    const uint8_t* end = begin + available;
    const uint8_t* magic = std::search(begin, end, kMagicBytes, kMagicBytes + 4);
    if (magic == end) {
        // No magic: only the last 3 bytes could still be the start of one.
        ReaderEvent event{ReaderEvent::Kind::DirtyData, available - 3, 0, {}};
        start_ += available - 3;
        return event;
    }
    if (magic != begin) {
        ReaderEvent event{ReaderEvent::Kind::DirtyData, static_cast<size_t>(magic - begin), 0, {}};
        start_ += event.bytes;
        return event;
    }
    if (available < 12) return std::nullopt;
    const uint32_t version = readU32(begin + 4);
    if (version != kFrameVersion) {
        // Skips only the magic, because the length of such a frame cannot be relied on. The search
        // then resumes right behind it and can still find a frame that starts there.
        start_ += 4;
        return ReaderEvent{ReaderEvent::Kind::WrongVersion, 4, version, {}};
    }
    const uint32_t length = readU32(begin + 8);
    // Below 12 the three fixed words would not fit. The upper limit keeps the reader from waiting
    // for, and buffering, up to 4 GB on the word of a damaged length.
    if (length < 12 || size_t{length} + 12 > kMaxFrameSize) {
        start_ += 4;
        return ReaderEvent{ReaderEvent::Kind::BadLength, 4, length, {}};
    }
    const size_t frameSize = size_t{length} + 12;
    // Nothing has been consumed yet, so the next call starts again at the same magic.
    if (available < frameSize) return std::nullopt;
    // Decoding copies keys and data out of the buffer, so it must come before the clear below, and
    // the event stays valid after later appends.
    ReaderEvent event{ReaderEvent::Kind::Frame, frameSize, 0, Frame::decode(begin, frameSize)};
    start_ += frameSize;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return event;
}

}  // namespace sim::control
