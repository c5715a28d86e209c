/*
 * Decodes and encodes the byte messages of remote text entry and of the mirrored-screen switch,
 * and derives keyboard settings from a field description. Readers let the base class take the
 * head, cut the payload out with byteMessagePayload and read their fields from that. Writers set
 * the data length before they ask for the head, then append their fields in wire order.
 */
#include "app/Models/Remote/RemoteInputMessages.h"

#include <algorithm>

#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Libraries/Wire/WireText.h"

namespace quendle {

// A message no longer than its head gives an empty payload, which also keeps the length read at
// offset 12 inside the bytes. With a declared length of 10, 20 bytes received leave 4 after the
// 16-byte head and those 4 are returned; 40 received leave 24, of which the first 10 are returned.
wire::Bytes byteMessagePayload(wire::Bytes bytes) {
    if (bytes.size() <= ByteMessage::kHeadSize) return {};
    const uint32_t declared = wire::readU32BE(bytes, 12);
    const size_t available = bytes.size() - ByteMessage::kHeadSize;
    return bytes.subspan(ByteMessage::kHeadSize, std::min<size_t>(declared, available));
}

std::optional<std::string> validText(const std::optional<std::string>& bytes) {
    if (!bytes || !wire::isValidUTF8(wire::asBytes(*bytes))) return std::nullopt;
    return bytes;
}

// Large values wrap instead of clamping: 4294967297 reads as 1 and 2147483648 as -2147483648.
int32_t int32Member(const platform::Value& object, const char* key) {
    const auto v = wire::integerValue(object[key]);
    if (!v) return 0;
    // The low 32 bits, through the unsigned type: defined for every value.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
}

// ---- 10113
// ----------------------------------------------------------------------------------------

bool RemoteInputMessagePublicKey::updateWithData(wire::Bytes bytes) {
    const bool head = ByteMessage::updateWithData(bytes);
    const auto payload = byteMessagePayload(bytes);
    data_.assign(payload.begin(), payload.end());
    // The payload is stored even when it is short, so completeness is what tells the two apart. A
    // declared length of 10 with 4 bytes received stores 4, and since 4 is not 10 the message is
    // incomplete.
    setComplete(head && payload.size() == static_cast<uint32_t>(dataLength()));
    return isComplete();
}

// ---- 10112
// ----------------------------------------------------------------------------------------

RemoteInputMessageEditInfo::RemoteInputMessageEditInfo(wire::Bytes bytes) : RemoteInputMessageEditInfo() {
    // No delegate can be set during construction, so neither pass notifies anyone.
    updateWithData(bytes);
    updateWithData(bytes);
}

// The first matching bit wins, so the order of the tests matters: 0x11 has both 0x10 and 0x1 and
// gives 3, not 0.
int64_t RemoteInputMessageEditInfo::keyboardTypeForInputType(int32_t t) {
    if (t & 0x10) return 3;
    if (t & 0x1) return 0;
    if (t & 0x2) return 4;
    if (t & 0x2000) return 8;
    if (t & (0x20 | 0x40)) return 6;
    return 2;
}

int64_t RemoteInputMessageEditInfo::autocapitalizationTypeForInputType(int32_t t) {
    if (t & 0x2000) return 1;
    if (t & 0x4000) return 2;
    if (t & 0x1000) return 3;
    return 0;
}

// Only the low byte of the options selects the action. Actions 7 and 5 are tested before the
// label, so a label never replaces their titles; for the others a non-empty label wins. Options
// 0x10000003 give action 3: without a label that is the search title with key 6, with the label
// "Go" it is "Go" with key 9.
RemoteInputMessageEditInfo::ReturnKey RemoteInputMessageEditInfo::returnKeyFor(
    int32_t IMEOptions, const std::optional<std::string>& actionLabel) {
    const int32_t action = IMEOptions & 0xFF;
    if (action == 7) return {"确定", 9};
    if (action == 5) return {"确定", 4};
    if (actionLabel && !actionLabel->empty()) return {*actionLabel, 9};
    if (action == 2) return {"前往", 1};
    if (action == 3) return {"搜索", 6};
    if (action == 4) return {"发送", 7};
    return {"确定", 9};
}

void RemoteInputMessageEditInfo::read(wire::Bytes bytes) {
    ByteMessage::updateWithData(bytes);
    const auto payload = byteMessagePayload(bytes);
    auto parsed = wire::parseJSON(wire::asText(payload));
    // A payload that is not a JSON object is read as an empty value. Every field below is assigned
    // on each read, so nothing of the previous description survives in the reused object.
    const platform::Value json = parsed && parsed->isDictionary() ? std::move(*parsed) : platform::Value();
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (const auto* s = json[key].stringIf()) return *s;
        return std::nullopt;
    };
    actionIdentifier_ = int32Member(json, "actionId");
    actionLabel_ = text("actionLabel");
    fieldName_ = text("fieldName");
    hintText_ = text("hintText");
    IMEOptions_ = int32Member(json, "imeOptions");
    inputType_ = int32Member(json, "inputType");

    keyboardAppearance_ = 0;
    enablesReturnKeyAutomatically_ = true;
    keyboardType_ = keyboardTypeForInputType(inputType_);
    autocapitalizationType_ = autocapitalizationTypeForInputType(inputType_);
    autocorrectionType_ = (inputType_ & 0x8000) ? 2 : 0;
    spellCheckingType_ = (inputType_ & 0x80000) ? 1 : 0;
    secureTextEntry_ = (inputType_ & 0x80) != 0;
    // Must follow the line that sets the value from bit 0x80000, because a secure field forces 1
    // whatever that bit says.
    if (secureTextEntry_) spellCheckingType_ = 1;
    auto key = returnKeyFor(IMEOptions_, actionLabel_);
    confirmButtonTitle_ = std::move(key.title);
    returnKeyType_ = key.returnKeyType;
}

bool RemoteInputMessageEditInfo::updateWithData(wire::Bytes bytes) {
    read(bytes);
    // Comes after read so that the delegate sees raw and derived fields that belong together; it
    // is told of incomplete messages too.
    if (auto d = delegate()) d->remoteInputMessageEditInfoDidFinishUpdate(*this);
    return isComplete();
}

// ---- 10109
// ----------------------------------------------------------------------------------------

RemoteInputMessageUUID::RemoteInputMessageUUID() {
    setIdentifier(ByteMessageIdentifierUUID);
    setUUID(UUIDString());
}

void RemoteInputMessageUUID::setUUID(std::string v) {
    UUID_ = std::move(v);
    UUIDLength_ = static_cast<int32_t>(UUID_.size());
}

platform::Data RemoteInputMessageUUID::dataValue() {
    // The extra 4 bytes are the length word in front of the text: a 36-byte UUID gives a data
    // length of 40.
    setDataLength(UUIDLength_ + 4);
    auto out = headData();
    wire::appendU32BE(out, static_cast<uint32_t>(UUIDLength_));
    wire::appendBytes(out, wire::asBytes(UUID_));
    return out;
}

// ---- 10107
// ----------------------------------------------------------------------------------------

void RemoteInputMessageData::setText(std::string v) {
    text_ = std::move(v);
    textLength_ = static_cast<int32_t>(text_.size());
}

platform::Data RemoteInputMessageData::dataValue() {
    // The extra 8 bytes are the cursor and length words. A text of 3 bytes gives a data length of
    // 11.
    setDataLength(textLength_ + 8);
    auto out = headData();
    wire::appendU32BE(out, static_cast<uint32_t>(cursorPosition_));
    wire::appendU32BE(out, static_cast<uint32_t>(textLength_));
    wire::appendBytes(out, wire::asBytes(text_));
    return out;
}

// ---- 10108
// ----------------------------------------------------------------------------------------

platform::Data RemoteInputMessageAction::dataValue() {
    setDataLength(4);
    auto out = headData();
    wire::appendU32BE(out, static_cast<uint32_t>(IMEOptions_));
    return out;
}

// ---- 10119 / 10120
// ---------------------------------------------------------------------------------

bool RemoteMotionMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    ByteMessageReader r(byteMessagePayload(bytes), 0);
    if (auto v = r.readInt32()) switchingType_ = *v;
    // validText works on what the reader has already taken, so a text that is not valid UTF-8
    // becomes none without making the message incomplete.
    broadcastingType_ = validText(r.readLengthPrefixedText(&broadcastingTypeLength_));
    packageName_ = validText(r.readLengthPrefixedText(&packageNameLength_));
    setComplete(!r.failed());
    return isComplete();
}

bool RemoteMotionSensorMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    ByteMessageReader r(byteMessagePayload(bytes), 0);
    // With fewer than four payload bytes the state keeps the value it had.
    if (auto v = r.readInt32()) sensorState_ = *v;
    broadcasting_ = validText(r.readLengthPrefixedText(&broadcastingLength_));
    setComplete(!r.failed());
    return isComplete();
}

}  // namespace quendle
