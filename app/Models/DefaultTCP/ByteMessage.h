// Byte messages: the payloads of the "LoginAndPay" and "RemoteInput" modules, carried as the
// byte-array record "data" of a control frame. A 16-byte head, then the payload; integers are
// 32-bit big-endian and texts UTF-8 behind their byte length.
//
//   0          4          8            12           16
//   +----------+----------+------------+------------+-------------------+
//   | sequence | version  | identifier | dataLength | payload ...       |
//   | 0        | 0        | table      | bytes      | per identifier    |
//   +----------+----------+------------+------------+-------------------+
//
// Readers take the lengths they find in the bytes and never read past them: a payload that ends
// early leaves the remaining fields at their defaults and clears isComplete().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/Libraries/Wire/ByteOrder.h"
#include "platform/core/Value.h"

namespace quendle {

enum ByteMessageIdentifier : uint32_t {
    ByteMessageIdentifierNone = 10000,  // no identifier; never sent
    ByteMessageIdentifierConnectionRequest = 10100,
    ByteMessageIdentifierInputData = 10107,
    ByteMessageIdentifierAction = 10108,
    ByteMessageIdentifierUUID = 10109,
    ByteMessageIdentifierConnectionResponse = 10111,
    ByteMessageIdentifierEditInfo = 10112,
    ByteMessageIdentifierPublicKey = 10113,
    ByteMessageIdentifierOpenChirraScanner = 10114,
    ByteMessageIdentifierMotion = 10119,
    ByteMessageIdentifierMotionSensor = 10120,
    ByteMessageIdentifierChangeUserInfoRequest = 10121,
    ByteMessageIdentifierChangeUserInfoResponse = 10122,
    ByteMessageIdentifierOpenLumo = 10123,
    ByteMessageIdentifierGiftNoticeQRCode = 10125,
    ByteMessageIdentifierCheckConnectionRequest = 10127,
    ByteMessageIdentifierCheckConnectionResponse = 10128,
    ByteMessageIdentifierGiftNotice = 10129,
    ByteMessageIdentifierShare = 10131,
};

// The identifier word of received byte-message bytes; ByteMessageIdentifierNone when they are not
// longer than the head (a byte message without payload counts as none).
uint32_t byteMessageIdentifier(wire::Bytes bytes);

// Sequential reader over a byte message's payload with a sticky failure: once a read runs past
// the bytes, it and every later read give none.
class ByteMessageReader {
public:
    explicit ByteMessageReader(wire::Bytes bytes, size_t offset);

    std::optional<int32_t> readInt32();
    std::optional<uint32_t> readUInt32();
    // `length` bytes as text (UTF-8 is not checked: the bytes are kept as they came).
    std::optional<std::string> readText(uint32_t length);
    // A u32 length followed by that many bytes of text.
    std::optional<std::string> readLengthPrefixedText(int32_t* lengthOut = nullptr);
    // A u32 length followed by that many bytes. A length the sender meant as negative reads as more
    // than 2^31 and so runs past the bytes like any other length that is too long.
    std::optional<wire::Bytes> readLengthPrefixedBytes(int32_t* lengthOut = nullptr);
    std::optional<wire::Bytes> readBytes(size_t length);

    bool failed() const { return failed_; }
    size_t remaining() const { return failed_ ? 0 : bytes_.size() - offset_; }

private:
    wire::Bytes bytes_;
    size_t offset_;
    bool failed_ = false;
};

class ByteMessage {
public:
    static constexpr size_t kHeadSize = 16;
    static constexpr size_t dataStartingLocation() { return kHeadSize; }

    // Sequence and version 0 (the remote-control channel's message sequence is always 0);
    // identifier and dataLength 0 until a subclass sets them.
    ByteMessage() = default;
    virtual ~ByteMessage() = default;

    // Reads the four head words. Subclasses read their payload after calling this. Returns
    // isComplete().
    virtual bool updateWithData(wire::Bytes bytes);
    // The head bytes; a subclass sets its dataLength and appends its payload.
    virtual platform::Data dataValue();

    int32_t sequence() const { return sequence_; }
    void setSequence(int32_t v) { sequence_ = v; }
    int32_t version() const { return version_; }
    void setVersion(int32_t v) { version_ = v; }
    int32_t identifier() const { return identifier_; }
    void setIdentifier(int32_t v) { identifier_ = v; }
    int32_t dataLength() const { return dataLength_; }
    void setDataLength(int32_t v) { dataLength_ = v; }

    // False when the last updateWithData found fewer bytes than the head and payload fields need.
    bool isComplete() const { return complete_; }

protected:
    platform::Data headData() const;
    void setComplete(bool v) { complete_ = v; }

private:
    int32_t sequence_ = 0;
    int32_t version_ = 0;
    int32_t identifier_ = 0;
    int32_t dataLength_ = 0;
    bool complete_ = true;
};

// 10100, phone to box ("LoginAndPay"): the phone's installation identifier.
class ConnectionRequest : public ByteMessage {
public:
    explicit ConnectionRequest(std::string UUID);

    const std::string& UUID() const { return UUID_; }
    // Also sets UUIDLength to the text's UTF-8 byte count.
    void setUUID(std::string v);
    int32_t UUIDLength() const { return UUIDLength_; }

    platform::Data dataValue() override;

private:
    std::string UUID_;
    int32_t UUIDLength_ = 0;
};

// 10111, box to phone ("LoginAndPay"): the box's answer to the log-in.
class ConnectionResponse : public ByteMessage {
public:
    ConnectionResponse() { setIdentifier(ByteMessageIdentifierConnectionResponse); }
    explicit ConnectionResponse(wire::Bytes bytes) : ConnectionResponse() { updateWithData(bytes); }

    bool updateWithData(wire::Bytes bytes) override;

    int32_t shouldOpenTheSensor() const { return shouldOpenTheSensor_; }
    int32_t remoteDisplayStarted() const { return remoteDisplayStarted_; }
    int32_t isSuperAdministrator() const { return isSuperAdministrator_; }
    int32_t SSIDLength() const { return SSIDLength_; }
    const std::optional<std::string>& SSID() const { return SSID_; }
    int32_t usernameLength() const { return usernameLength_; }
    const std::optional<std::string>& username() const { return username_; }
    int32_t hostLength() const { return hostLength_; }
    const std::optional<std::string>& host() const { return host_; }

private:
    int32_t shouldOpenTheSensor_ = 0;
    int32_t remoteDisplayStarted_ = 0;
    int32_t isSuperAdministrator_ = 0;
    int32_t SSIDLength_ = 0;
    std::optional<std::string> SSID_;
    int32_t usernameLength_ = 0;
    std::optional<std::string> username_;
    int32_t hostLength_ = 0;
    std::optional<std::string> host_;
};

// 10127, phone to box ("LoginAndPay"): the connection check. The low 32 bits of the time stamp,
// then 4 zero bytes.
class CheckConnectionRequest : public ByteMessage {
public:
    CheckConnectionRequest() { setIdentifier(ByteMessageIdentifierCheckConnectionRequest); }

    int64_t sendingTimestamp() const { return sendingTimestamp_; }
    void setSendingTimestamp(int64_t v) { sendingTimestamp_ = v; }

    platform::Data dataValue() override;

private:
    int64_t sendingTimestamp_ = 0;
};

// 10128, box to phone: two 8-byte time stamps, each read from its first 4 bytes.
class CheckConnectionResponse : public ByteMessage {
public:
    CheckConnectionResponse() { setIdentifier(ByteMessageIdentifierCheckConnectionResponse); }
    explicit CheckConnectionResponse(wire::Bytes bytes) : CheckConnectionResponse() { updateWithData(bytes); }

    bool updateWithData(wire::Bytes bytes) override;

    int64_t sendingTimestamp() const { return sendingTimestamp_; }
    int64_t receivingTimestamp() const { return receivingTimestamp_; }

private:
    int64_t sendingTimestamp_ = 0;
    int64_t receivingTimestamp_ = 0;
};

}  // namespace quendle
