// Byte messages as the box reads and writes them in the "data" record of the "LoginAndPay" and
// "RemoteInput" modules: a 16-byte head of four big-endian 32-bit words (sequence, version,
// identifier, payload length) and the payload. Texts are UTF-8 behind a big-endian 32-bit length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sim/boxcontrol/ControlFrame.h"

namespace sim::control {

inline constexpr size_t kByteMessageHeadSize = 16;

enum ByteMessageId : uint32_t {
    kConnectionRequest = 10100,
    kInputData = 10107,
    kInputAction = 10108,
    kInputUUID = 10109,
    kConnectionResponse = 10111,
    kEditInfo = 10112,
    kPublicKey = 10113,
    kOpenChirraScanner = 10114,
    kMotion = 10119,
    kMotionSensor = 10120,
    kChangeUserInfoRequest = 10121,
    kChangeUserInfoResponse = 10122,
    kOpenLumo = 10123,
    kGiftNoticeQRCode = 10125,
    kCheckConnectionRequest = 10127,
    kCheckConnectionResponse = 10128,
    kGiftNotice = 10129,
    kShare = 10131,
};
// "ConnectionRequest", "EditInfo" ...; the number as text for an identifier not in the table.
std::string byteMessageName(uint32_t identifier);

struct ByteMessage {
    uint32_t sequence = 0;
    uint32_t version = 0;
    uint32_t identifier = 0;
    uint32_t dataLength = 0;  // as the head declares it
    Bytes payload;            // the bytes after the head, at most `dataLength` of them
    bool truncated = false;   // fewer payload bytes than the head declares

    // Head (with `dataLength` = the payload's size) and payload.
    Bytes encode() const;
    // Nothing when the bytes are shorter than a head.
    static std::optional<ByteMessage> decode(const Bytes& bytes);
    static ByteMessage make(uint32_t identifier, Bytes payload);
};

// A message the phone sends, with the fields of its identifier read from the payload.
struct PhoneByteMessage {
    ByteMessage message;
    bool wellFormed = false;        // the payload holds every field the identifier defines
    std::string uuid;               // ConnectionRequest, InputUUID, ChangeUserInfoRequest
    std::string text;               // InputData
    int32_t cursorPosition = 0;     // InputData
    int32_t imeOptions = 0;         // InputAction
    int32_t type = 0;               // ChangeUserInfoRequest
    std::string password;           // ChangeUserInfoRequest (never logged)
    std::string username;           // ChangeUserInfoRequest
    uint32_t sendingTimestamp = 0;  // CheckConnectionRequest: the low 32 bits
};
std::optional<PhoneByteMessage> decodePhoneMessage(const Bytes& bytes);

// --- Messages the box sends (whole byte messages) ---

struct ConnectionResponseFields {
    int32_t shouldOpenTheSensor = 0;
    int32_t remoteDisplayStarted = 0;
    int32_t isSuperAdministrator = 0;
    std::string ssid;
    std::string username;
    std::string host;
};
Bytes connectionResponse(const ConnectionResponseFields& fields);
// Two 8-byte time stamps, each carried in its first 4 bytes.
Bytes checkConnectionResponse(uint32_t sendingTimestamp, uint32_t receivingTimestamp);
Bytes changeUserInfoResponse(bool successful);
// RemoteInput: the announcement that opens a text entry (opaque key bytes), the description of
// the focused field (a JSON object), and the action that ends the entry.
Bytes publicKey(const Bytes& key);
Bytes editInfo(const platform::Value& description);
Bytes inputAction(int32_t imeOptions);
// LoginAndPay: show (non-zero) or hide (0) the mirrored screen.
Bytes motion(int32_t switchingType, const std::string& broadcastingType, const std::string& packageName);
Bytes motionSensor(int32_t sensorState, const std::string& broadcasting);
// 10114, 10123 and 10125: a decimal parameter behind its length.
Bytes qrCodeMessage(uint32_t identifier, int32_t parameters);
// 10129: a JSON object ("mod") behind its length.
Bytes giftNotice(const platform::Value& json);
// 10131: target, URL, picture bytes and the share record (JSON; none gives length 0).
Bytes share(int32_t parameters, const std::string& url, const Bytes& image, const platform::Value& record);

}  // namespace sim::control
