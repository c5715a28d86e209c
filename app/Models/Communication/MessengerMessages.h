// The box's messenger requests ("LoginAndPay" byte messages) that the
// remote-input coordinator reads before handing them on:
//
//   10125 GiftNoticeQRCodeMessage  u32 length N, N bytes of decimal text ->
//   parameters 10129 GiftNoticeMessage        u32 length N, N bytes of JSON;
//   "mod" -> parameters 10131 ShareMessage             the share description,
//   passed on whole
//
// parameters 1 or 3 ask for the first messenger (Lumo), any other value for the
// second. Readers stay within the bytes: a length past the end reads nothing
// and parameters stays 0.
#pragma once

#include <cstdint>

#include "app/Models/DefaultTCP/ByteMessage.h"

namespace quendle {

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

class GiftNoticeMessage : public ByteMessage {
public:
    GiftNoticeMessage() { setIdentifier(ByteMessageIdentifierGiftNotice); }
    explicit GiftNoticeMessage(wire::Bytes bytes) : GiftNoticeMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;
    int32_t parametersLength() const { return parametersLength_; }
    // The JSON object's "mod" (0 when the text is no JSON object or has no
    // "mod").
    int32_t parameters() const { return parameters_; }

private:
    int32_t parametersLength_ = 0;
    int32_t parameters_ = 0;
};

// Kept whole until the messenger hand-off reads it.
class ShareMessage : public ByteMessage {
public:
    ShareMessage() { setIdentifier(ByteMessageIdentifierShare); }
    explicit ShareMessage(wire::Bytes bytes) : ShareMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;
    const platform::Data& bytes() const { return bytes_; }

private:
    platform::Data bytes_;
};

}  // namespace quendle
