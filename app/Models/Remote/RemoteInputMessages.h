// The byte messages of remote text entry ("RemoteInput") and of the
// mirrored-screen switch
// ("LoginAndPay"), each a ByteMessage (16-byte head, then the payload; integers
// 32-bit big-endian, texts UTF-8 behind their byte length).
//
//   10113 RemoteInputMessagePublicKey  box -> phone  opaque bytes: a text entry
//   is open 10112 RemoteInputMessageEditInfo   box -> phone  JSON: the box's
//   focused field 10109 RemoteInputMessageUUID       phone -> box  u32 length,
//   UUID text 10107 RemoteInputMessageData       phone -> box  u32 cursor, u32
//   length, text 10108 RemoteInputMessageAction     phone -> box  u32 IME
//   options (the box sends it to end) 10119 RemoteMotionMessage          box ->
//   phone  u32 switching type, two length-prefixed texts 10120
//   RemoteMotionSensorMessage    box -> phone  u32 sensor state, one
//   length-prefixed text
//
// Readers take the lengths from the bytes and never read past them: a payload
// that ends early leaves the later fields at their defaults. Texts that are not
// valid UTF-8 read as none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/Models/DefaultTCP/ByteMessage.h"

namespace quendle {

class RemoteInputMessageEditInfo;

// The screen that applies field descriptions (the text entry screen).
class RemoteInputMessageEditInfoDelegate {
public:
    virtual ~RemoteInputMessageEditInfoDelegate() = default;
    virtual void remoteInputMessageEditInfoDidFinishUpdate(RemoteInputMessageEditInfo& /*info*/) {}
};

// 10113: the announcement of an open text entry; its bytes are not interpreted.
class RemoteInputMessagePublicKey : public ByteMessage {
public:
    RemoteInputMessagePublicKey() { setIdentifier(ByteMessageIdentifierPublicKey); }
    explicit RemoteInputMessagePublicKey(wire::Bytes bytes) : RemoteInputMessagePublicKey() {
        updateWithData(bytes);
    }
    bool updateWithData(wire::Bytes bytes) override;
    const platform::Data& data() const { return data_; }

private:
    platform::Data data_;
};

// 10112: the box's focused field in the terms of its editor information, and
// the phone's keyboard settings derived from it. One object (held by a
// shared_ptr) is updated in place by every description.
class RemoteInputMessageEditInfo : public ByteMessage,
                                   public std::enable_shared_from_this<RemoteInputMessageEditInfo> {
public:
    RemoteInputMessageEditInfo() { setIdentifier(ByteMessageIdentifierEditInfo); }
    // Reads the bytes twice, as the base reader already updates once.
    explicit RemoteInputMessageEditInfo(wire::Bytes bytes);

    // Head, JSON payload, derived fields; then tells the delegate.
    bool updateWithData(wire::Bytes bytes) override;

    int32_t actionIdentifier() const { return actionIdentifier_; }
    const std::optional<std::string>& actionLabel() const { return actionLabel_; }
    const std::optional<std::string>& fieldName() const { return fieldName_; }
    const std::optional<std::string>& hintText() const { return hintText_; }
    int32_t IMEOptions() const { return IMEOptions_; }
    int32_t inputType() const { return inputType_; }

    // Platform keyboard values: 0 default, 2 numbers and punctuation, 3 URL, 4
    // number pad, 6 name and phone pad, 8 decimal pad.
    int64_t keyboardType() const { return keyboardType_; }
    int64_t autocapitalizationType() const { return autocapitalizationType_; }
    int64_t autocorrectionType() const { return autocorrectionType_; }
    int64_t spellCheckingType() const { return spellCheckingType_; }
    int64_t keyboardAppearance() const { return keyboardAppearance_; }
    int64_t returnKeyType() const { return returnKeyType_; }
    bool enablesReturnKeyAutomatically() const { return enablesReturnKeyAutomatically_; }
    bool secureTextEntry() const { return secureTextEntry_; }
    const std::string& confirmButtonTitle() const { return confirmButtonTitle_; }

    std::shared_ptr<RemoteInputMessageEditInfoDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RemoteInputMessageEditInfoDelegate> d) { delegate_ = std::move(d); }

    // The derivations on their own (tables of the field description).
    static int64_t keyboardTypeForInputType(int32_t inputType);
    static int64_t autocapitalizationTypeForInputType(int32_t inputType);
    struct ReturnKey {
        std::string title;
        int64_t returnKeyType;
    };
    static ReturnKey returnKeyFor(int32_t IMEOptions, const std::optional<std::string>& actionLabel);

private:
    void read(wire::Bytes bytes);

    int32_t actionIdentifier_ = 0;
    std::optional<std::string> actionLabel_, fieldName_, hintText_;
    int32_t IMEOptions_ = 0;
    int32_t inputType_ = 0;
    int64_t keyboardType_ = 2;
    int64_t autocapitalizationType_ = 0;
    int64_t autocorrectionType_ = 0;
    int64_t spellCheckingType_ = 0;
    int64_t keyboardAppearance_ = 0;
    int64_t returnKeyType_ = 9;
    bool enablesReturnKeyAutomatically_ = true;
    bool secureTextEntry_ = false;
    std::string confirmButtonTitle_ = "确定";
    std::weak_ptr<RemoteInputMessageEditInfoDelegate> delegate_;
};

// 10109: a fresh random UUID text for every message made.
class RemoteInputMessageUUID : public ByteMessage {
public:
    RemoteInputMessageUUID();
    const std::string& UUID() const { return UUID_; }
    // Also sets UUIDLength to the text's UTF-8 byte count.
    void setUUID(std::string v);
    int32_t UUIDLength() const { return UUIDLength_; }
    platform::Data dataValue() override;

private:
    std::string UUID_;
    int32_t UUIDLength_ = 0;
};

// 10107: the phone field's whole text with the cursor, both counted in UTF-8
// bytes.
class RemoteInputMessageData : public ByteMessage {
public:
    RemoteInputMessageData() { setIdentifier(ByteMessageIdentifierInputData); }
    int32_t cursorPosition() const { return cursorPosition_; }
    void setCursorPosition(int32_t v) { cursorPosition_ = v; }
    const std::string& text() const { return text_; }
    // Also sets textLength to the text's UTF-8 byte count.
    void setText(std::string v);
    int32_t textLength() const { return textLength_; }
    platform::Data dataValue() override;

private:
    int32_t cursorPosition_ = 0;
    int32_t textLength_ = 0;
    std::string text_;
};

// 10108 from the phone: the IME action of the key pressed.
class RemoteInputMessageAction : public ByteMessage {
public:
    RemoteInputMessageAction() { setIdentifier(ByteMessageIdentifierAction); }
    int32_t IMEOptions() const { return IMEOptions_; }
    void setIMEOptions(int32_t v) { IMEOptions_ = v; }
    platform::Data dataValue() override;

private:
    int32_t IMEOptions_ = 0;
};

// 10119: show (non-zero) or hide (0) the mirrored screen; the texts are only
// logged.
class RemoteMotionMessage : public ByteMessage {
public:
    RemoteMotionMessage() { setIdentifier(ByteMessageIdentifierMotion); }
    explicit RemoteMotionMessage(wire::Bytes bytes) : RemoteMotionMessage() { updateWithData(bytes); }
    bool updateWithData(wire::Bytes bytes) override;

    int32_t switchingType() const { return switchingType_; }
    int32_t broadcastingTypeLength() const { return broadcastingTypeLength_; }
    const std::optional<std::string>& broadcastingType() const { return broadcastingType_; }
    int32_t packageNameLength() const { return packageNameLength_; }
    const std::optional<std::string>& packageName() const { return packageName_; }

private:
    int32_t switchingType_ = 0;
    int32_t broadcastingTypeLength_ = 0;
    std::optional<std::string> broadcastingType_;
    int32_t packageNameLength_ = 0;
    std::optional<std::string> packageName_;
};

// 10120: nothing in the application acts on it.
class RemoteMotionSensorMessage : public ByteMessage {
public:
    RemoteMotionSensorMessage() { setIdentifier(ByteMessageIdentifierMotionSensor); }
    explicit RemoteMotionSensorMessage(wire::Bytes bytes) : RemoteMotionSensorMessage() {
        updateWithData(bytes);
    }
    bool updateWithData(wire::Bytes bytes) override;

    int32_t sensorState() const { return sensorState_; }
    int32_t broadcastingLength() const { return broadcastingLength_; }
    const std::optional<std::string>& broadcasting() const { return broadcasting_; }

private:
    int32_t sensorState_ = 0;
    int32_t broadcastingLength_ = 0;
    std::optional<std::string> broadcasting_;
};

// The payload bytes of a received byte message: at most what the head declares,
// never past the end.
wire::Bytes byteMessagePayload(wire::Bytes bytes);
// Bytes as UTF-8 text; none when they are not valid UTF-8.
std::optional<std::string> validText(const std::optional<std::string>& bytes);
// A JSON member read as an integer (numbers saturating, texts by their leading
// digits), kept to its low 32 bits as the platform's 32-bit reading does; 0
// when absent or of another kind.
int32_t int32Member(const platform::Value& object, const char* key);

}  // namespace quendle
