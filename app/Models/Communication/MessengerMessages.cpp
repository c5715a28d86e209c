#include "app/Models/Communication/MessengerMessages.h"

#include "app/Libraries/Wire/WireJSON.h"
#include "app/Models/Remote/RemoteInputMessages.h"

namespace quendle {

namespace {
// u32 length N and N bytes; none (and a failed reader) when the bytes end
// early.
std::optional<std::string> lengthPrefixed(wire::Bytes bytes, int32_t* length) {
    ByteMessageReader r(byteMessagePayload(bytes), 0);
    return r.readLengthPrefixedText(length);
}
}  // namespace

bool GiftNoticeQRCodeMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    const auto text = lengthPrefixed(bytes, &parametersLength_);
    parameters_ = text ? int32Member(platform::Value().set("p", *text), "p") : 0;
    setComplete(text.has_value());
    return isComplete();
}

bool GiftNoticeMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    const auto text = lengthPrefixed(bytes, &parametersLength_);
    const auto json = text ? wire::parseJSON(*text) : std::nullopt;
    parameters_ = json && json->isDictionary() ? int32Member(*json, "mod") : 0;
    setComplete(text.has_value());
    return isComplete();
}

bool ShareMessage::updateWithData(wire::Bytes bytes) {
    const bool head = ByteMessage::updateWithData(bytes);
    bytes_.assign(bytes.begin(), bytes.end());
    return head;
}

}  // namespace quendle
