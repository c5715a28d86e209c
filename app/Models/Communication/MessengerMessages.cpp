/*
 * Decodes messenger requests from byte messages into plain fields. In each message class,
 * updateWithData lets ByteMessage take the bytes first, then reads the payload from offset 0 and
 * reports through setComplete, and the matching return value, whether the payload was whole.
 * Completeness speaks of the framing alone: a text that holds no usable number or JSON still gives
 * a complete message with parameters 0.
 */
#include "app/Models/Communication/MessengerMessages.h"

#include <algorithm>
#include <limits>

#include "app/Libraries/Wire/WireJSON.h"
#include "app/Models/Remote/RemoteInputMessages.h"
#include "platform/graphics/ImageSource.h"

namespace quendle {

// The clamp works on 64 bits before the narrowing cast. A bare cast would keep the low 32 bits, so
// 4294967298 would come out as 2 and pass for a real parameter.
int32_t saturatedInt32(const platform::Value& value) {
    const auto v = wire::integerValue(value);
    if (!v) return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(*v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

namespace {

// A u32 length and that many bytes of text, from the start of the payload.
std::optional<std::string> lengthPrefixedText(wire::Bytes message, int32_t* length) {
    ByteMessageReader r(byteMessagePayload(message), 0);
    return r.readLengthPrefixedText(length);
}

}  // namespace

bool GiftNoticeQRCodeMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    const auto text = lengthPrefixedText(bytes, &parametersLength_);
    parameters_ = text ? saturatedInt32(platform::Value(*text)) : 0;
    setComplete(text.has_value());
    return isComplete();
}

bool RemoteMotionQRCodeMessage::updateWithData(wire::Bytes bytes) {
    const bool complete = GiftNoticeQRCodeMessage::updateWithData(bytes);
    // This must follow the base reading, because the identifier is chosen from the parameters()
    // that it has just set.
    setIdentifier(parameters() == 0 || parameters() == 2 ? ByteMessageIdentifierOpenChirraScanner
                                                         : ByteMessageIdentifierOpenLumo);
    return complete;
}

bool GiftNoticeMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    const auto text = lengthPrefixedText(bytes, &parametersLength_);
    const auto json = text ? wire::parseJSON(*text) : std::nullopt;
    parameters_ = json && json->isDictionary() ? saturatedInt32((*json)["mod"]) : 0;
    setComplete(text.has_value());
    return isComplete();
}

bool ShareMessage::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    ByteMessageReader r(byteMessagePayload(bytes), 0);
    const auto target = r.readInt32();
    int32_t urlLength = 0, pictureLength = 0;
    const auto url = r.readLengthPrefixedBytes(&urlLength);
    const auto picture = r.readLengthPrefixedBytes(&pictureLength);
    const auto record = r.readLengthPrefixedBytes();
    // One test covers the four reads above, and the dereferences below depend on it. Returning
    // here leaves the fields as they were before the call.
    if (r.failed()) {
        setComplete(false);
        return false;
    }
    parameters_ = *target;
    URLStringLength_ = urlLength;
    imageLength_ = pictureLength;
    URLString_ = std::string(wire::asText(*url));
    // Both ampersands belong to the marker, so a URL that ends in "&cflag=MQ" does not match and
    // keeps its target. Targets 0 and 2 are never rewritten.
    if (!URLString_.empty() && (parameters_ == ShareTargetLumoFriends || parameters_ == ShareTargetLumoBrisa)) {
        if (URLString_.find("&cflag=Mg&") != std::string::npos) {
            parameters_ = ShareTargetLumoFriends;
        } else if (URLString_.find("&cflag=MQ&") != std::string::npos) {
            parameters_ = ShareTargetLumoBrisa;
        }
    }
    imageData_.assign(picture->begin(), picture->end());
    if (!record->empty()) {
        auto json = wire::parseJSON(wire::asText(*record));
        if (json && json->isDictionary()) json_ = std::move(*json);
    }
    setComplete(true);
    return true;
}

platform::graphics::Image ShareMessage::image(const platform::graphics::PixelLimits& limits, std::string* error) const {
    // With no picture bytes this returns before the decoder runs, so *error stays as the caller
    // left it.
    if (imageData_.empty()) return {};
    return platform::graphics::decodeImage(imageData_, 1.0, error, limits);
}

bool ChangeUserInfoResponse::updateWithData(wire::Bytes bytes) {
    if (!ByteMessage::updateWithData(bytes)) return false;
    ByteMessageReader r(byteMessagePayload(bytes), 0);
    const auto v = r.readInt32();
    // A missing integer reads as 0, the same as a reported failure; isComplete() tells the two
    // apart.
    succsssful_ = v.value_or(0);
    setComplete(v.has_value());
    return isComplete();
}

}  // namespace quendle
