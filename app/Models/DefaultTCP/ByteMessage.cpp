/*
 * Encodes and decodes byte messages. On the way in, a ByteMessageReader walks the bytes: the base
 * class takes the head, then a subclass starts a second reader behind it for its payload. On the
 * way out, a subclass sets its payload length first, takes the head bytes and appends its fields
 * in wire order.
 */
#include "app/Models/DefaultTCP/ByteMessage.h"

namespace quendle {

uint32_t byteMessageIdentifier(wire::Bytes bytes) {
    if (bytes.size() <= ByteMessage::kHeadSize) return ByteMessageIdentifierNone;
    // The identifier is the third head word, so it starts at byte 8.
    return wire::readU32BE(bytes, 8);
}

// ---- ByteMessageReader ---------------------------------------------------------------------------

ByteMessageReader::ByteMessageReader(wire::Bytes bytes, size_t offset)
    : bytes_(bytes), offset_(offset), failed_(offset > bytes.size()) {}

std::optional<wire::Bytes> ByteMessageReader::readBytes(size_t length) {
    // Until a failure offset_ is at most the size, so the subtraction cannot wrap, while offset_ +
    // length could. With 20 bytes and offset 16, a length of 5 fails because only 4 remain.
    if (failed_ || bytes_.size() - offset_ < length) {
        failed_ = true;
        return std::nullopt;
    }
    // This is a view into the caller's bytes, which must outlive it; the text readers copy.
    const wire::Bytes out = bytes_.subspan(offset_, length);
    offset_ += length;
    return out;
}

std::optional<uint32_t> ByteMessageReader::readUInt32() {
    const auto b = readBytes(4);
    if (!b) return std::nullopt;
    return wire::readU32BE(*b, 0);
}

std::optional<int32_t> ByteMessageReader::readInt32() {
    const auto v = readUInt32();
    if (!v) return std::nullopt;
    // The bits are kept: 0xFFFFFFFF reads as -1.
    return static_cast<int32_t>(*v);
}

std::optional<std::string> ByteMessageReader::readText(uint32_t length) {
    const auto b = readBytes(length);
    if (!b) return std::nullopt;
    return std::string(wire::asText(*b));
}

std::optional<wire::Bytes> ByteMessageReader::readLengthPrefixedBytes(int32_t* lengthOut) {
    const auto length = readUInt32();
    if (!length) return std::nullopt;
    auto bytes = readBytes(*length);
    // The length is reported only once its bytes were found, so on failure the caller's variable
    // keeps its value.
    if (bytes && lengthOut) *lengthOut = static_cast<int32_t>(*length);
    return bytes;
}

std::optional<std::string> ByteMessageReader::readLengthPrefixedText(int32_t* lengthOut) {
    const auto bytes = readLengthPrefixedBytes(lengthOut);
    if (!bytes) return std::nullopt;
    return std::string(wire::asText(*bytes));
}

// ---- ByteMessage ---------------------------------------------------------------------------------

bool ByteMessage::updateWithData(wire::Bytes bytes) {
    ByteMessageReader r(bytes, 0);
    const auto sequence = r.readInt32();
    const auto version = r.readInt32();
    const auto identifier = r.readInt32();
    const auto dataLength = r.readInt32();
    // Failure is sticky, so one check covers all four reads. A short head leaves the stored words
    // untouched.
    if (r.failed()) {
        complete_ = false;
        return false;
    }
    sequence_ = *sequence;
    version_ = *version;
    identifier_ = *identifier;
    dataLength_ = *dataLength;
    complete_ = true;
    return true;
}

platform::Data ByteMessage::headData() const {
    platform::Data out;
    // dataLength_ must be set before this call: it sizes the reservation for head and payload and
    // is written as the last head word.
    out.reserve(kHeadSize + static_cast<uint32_t>(dataLength_));
    wire::appendU32BE(out, static_cast<uint32_t>(sequence_));
    wire::appendU32BE(out, static_cast<uint32_t>(version_));
    wire::appendU32BE(out, static_cast<uint32_t>(identifier_));
    wire::appendU32BE(out, static_cast<uint32_t>(dataLength_));
    return out;
}

platform::Data ByteMessage::dataValue() { return headData(); }

// ---- ConnectionRequest ---------------------------------------------------------------------------

ConnectionRequest::ConnectionRequest(std::string UUID) {
    setIdentifier(ByteMessageIdentifierConnectionRequest);
    setUUID(std::move(UUID));
}

void ConnectionRequest::setUUID(std::string v) {
    UUID_ = std::move(v);
    UUIDLength_ = static_cast<int32_t>(UUID_.size());
}

platform::Data ConnectionRequest::dataValue() {
    // The payload is the 4-byte length word plus the text: a 36-byte text gives 40, and 56 bytes
    // with the head.
    setDataLength(UUIDLength_ + 4);
    platform::Data out = headData();
    wire::appendU32BE(out, static_cast<uint32_t>(UUIDLength_));
    wire::appendBytes(out, wire::asBytes(UUID_));
    return out;
}

// ---- ConnectionResponse --------------------------------------------------------------------------

bool ConnectionResponse::updateWithData(wire::Bytes bytes) {
    // Without a whole head the payload fields keep their earlier values.
    if (!ByteMessage::updateWithData(bytes)) return false;
    ByteMessageReader r(bytes, kHeadSize);
    // The reads must follow the wire order. After the first one that runs short, the rest yield 0
    // or no text.
    shouldOpenTheSensor_ = r.readInt32().value_or(0);
    remoteDisplayStarted_ = r.readInt32().value_or(0);
    isSuperAdministrator_ = r.readInt32().value_or(0);
    SSID_ = r.readLengthPrefixedText(&SSIDLength_);
    username_ = r.readLengthPrefixedText(&usernameLength_);
    host_ = r.readLengthPrefixedText(&hostLength_);
    // Replaces the result the base class set for the head alone. Surplus bytes at the end do not
    // count as a failure.
    setComplete(!r.failed());
    return isComplete();
}

// ---- CheckConnectionRequest / Response -----------------------------------------------------------

platform::Data CheckConnectionRequest::dataValue() {
    setDataLength(8);
    platform::Data out = headData();
    // The cast drops the high half: 0x100000005 is sent as 5.
    wire::appendU32BE(out, static_cast<uint32_t>(sendingTimestamp_));
    wire::appendU32BE(out, 0);
    return out;
}

bool CheckConnectionResponse::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    ByteMessageReader r(bytes, kHeadSize);
    // Each stamp is consumed whole, so the second starts at byte 24 although only 4 bytes of each
    // are used.
    const auto sending = r.readBytes(8);
    const auto receiving = r.readBytes(8);
    // A stamp that is cut short leaves its field as it was.
    if (sending) sendingTimestamp_ = wire::readU32BE(*sending, 0);
    if (receiving) receivingTimestamp_ = wire::readU32BE(*receiving, 0);
    setComplete(!r.failed());
    return isComplete();
}

}  // namespace quendle
