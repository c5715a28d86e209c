// The box's messenger requests ("LoginAndPay" byte messages) that the remote-input coordinator
// reads before handing them to the messenger hand-off:
//
//   10114 / 10123 RemoteMotionQRCodeMessage  u32 length N, N bytes of decimal text (read only by
//                                            tests: the dispatch acts on the identifier alone)
//   10125 GiftNoticeQRCodeMessage            u32 length N, N bytes of decimal text -> parameters
//   10129 GiftNoticeMessage                  u32 length N, N bytes of JSON; "mod" -> parameters
//   10131 ShareMessage                       target, URL, picture and share record (below)
//
// Parameters 1 or 3 ask for the first messenger (Lumo), any other value for the second (Chirra).
// Integers read from the box's texts take the leading integer of the text, saturating at the
// 32-bit bounds ("9x" is 9, "x" is 0, "99999999999" is 2147483647).
//
// Every length is the box's: a reader checks each one against the bytes that remain before it
// reads, so a negative length, one past the end or lengths whose sum overflows read nothing
// further and leave the message incomplete (isComplete() false); the dispatch drops such a
// message with a log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/DefaultTCP/ByteMessage.h"
#include "platform/core/Value.h"
#include "platform/graphics/Image.h"

namespace quendle {

// The leading-integer rule for a box's text or JSON member: numbers truncated toward zero and
// texts by their leading integer, both saturating at the 32-bit bounds; 0 for anything else.
int32_t saturatedInt32(const platform::Value& value);

class GiftNoticeQRCodeMessage : public ByteMessage {
public:
    GiftNoticeQRCodeMessage() { setIdentifier(ByteMessageIdentifierGiftNoticeQRCode); }
    explicit GiftNoticeQRCodeMessage(wire::Bytes bytes) : GiftNoticeQRCodeMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;
    int32_t parametersLength() const { return parametersLength_; }
    // The integer at the start of the text (0 when there is none).
    int32_t parameters() const { return parameters_; }

private:
    int32_t parametersLength_ = 0;
    int32_t parameters_ = 0;
};

// The same payload as GiftNoticeQRCodeMessage; reading it sets the identifier from the parameters:
// 10114 (open Chirra's scanner) for 0 and 2, 10123 (open Lumo) for any other value.
class RemoteMotionQRCodeMessage : public GiftNoticeQRCodeMessage {
public:
    RemoteMotionQRCodeMessage() { setIdentifier(0); }
    explicit RemoteMotionQRCodeMessage(wire::Bytes bytes) : RemoteMotionQRCodeMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;
};

class GiftNoticeMessage : public ByteMessage {
public:
    GiftNoticeMessage() { setIdentifier(ByteMessageIdentifierGiftNotice); }
    explicit GiftNoticeMessage(wire::Bytes bytes) : GiftNoticeMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;
    int32_t parametersLength() const { return parametersLength_; }
    // The JSON object's "mod" (0 when the text is no JSON object or has no "mod").
    int32_t parameters() const { return parameters_; }

private:
    int32_t parametersLength_ = 0;
    int32_t parameters_ = 0;
};

// Share targets (the `parameters` of a ShareMessage).
enum ShareTarget : int32_t {
    ShareTargetChirraTimeline = 0,
    ShareTargetLumoFriends = 1,
    ShareTargetChirraChat = 2,
    ShareTargetLumoBrisa = 3,
};

// 10131: i32 target, then the URL, the picture and the share record, each behind an i32 length.
// The picture is kept as bytes: it is decoded by its user, within the limits of that use and off
// the main thread (see image()). The record is parsed only when its length is not 0 (none when it
// is not a JSON object); a bad record does not stop the reading of the other fields.
class ShareMessage : public ByteMessage {
public:
    ShareMessage() { setIdentifier(ByteMessageIdentifierShare); }
    explicit ShareMessage(wire::Bytes bytes) : ShareMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;

    // The target after the URL's markers: for 1 and 3 a non-empty URL holding "&cflag=Mg&" gives 1,
    // else one holding "&cflag=MQ&" gives 3.
    int32_t parameters() const { return parameters_; }
    int32_t URLStringLength() const { return URLStringLength_; }
    const std::string& URLString() const { return URLString_; }
    int32_t imageLength() const { return imageLength_; }
    // The picture's bytes as the box sent them (empty when none).
    const std::vector<uint8_t>& imageData() const { return imageData_; }
    // The picture decoded within the limits: null when there is none, it does not decode or it is
    // beyond them (the reason in *error). Decodes at every call, on the calling thread.
    platform::graphics::Image image(const platform::graphics::PixelLimits& limits = {},
                                    std::string* error = nullptr) const;
    const std::optional<platform::Value>& json() const { return json_; }

private:
    int32_t parameters_ = 0;
    int32_t URLStringLength_ = 0;
    std::string URLString_;
    int32_t imageLength_ = 0;
    std::vector<uint8_t> imageData_;
    std::optional<platform::Value> json_;
};

// 10122, box to phone: i32 `succsssful` (non-zero is success). Nothing in the application reads
// it; the reader keeps the message complete for tools and tests.
class ChangeUserInfoResponse : public ByteMessage {
public:
    ChangeUserInfoResponse() { setIdentifier(ByteMessageIdentifierChangeUserInfoResponse); }
    explicit ChangeUserInfoResponse(wire::Bytes bytes) : ChangeUserInfoResponse() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;
    int32_t succsssful() const { return succsssful_; }

private:
    int32_t succsssful_ = 0;
};

}  // namespace quendle
