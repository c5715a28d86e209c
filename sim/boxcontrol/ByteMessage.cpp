/*
 * Translates between byte messages and C++ values in both directions. Incoming bytes are first
 * split into head and payload, then a bounds-checked reader takes the fields that belong to the
 * identifier. Outgoing messages go the other way: a builder appends its fields to a payload, and
 * make() and encode() put the head in front. Fields carry no names or tags, so the order of the
 * reads and appends is the format itself.
 */
#include "sim/boxcontrol/ByteMessage.h"

#include <algorithm>

namespace sim::control {

namespace {

// Reads payload fields front to back; a field that runs past the payload fails the read.
class PayloadReader {
public:
    // Keeps a reference, so the payload must outlive the reader and stay unchanged while it is in
    // use.
    explicit PayloadReader(const Bytes& payload) : p_(payload) {}
    std::optional<uint32_t> u32() {
        // The position moves only after a successful check, so it never passes the size and this
        // unsigned subtraction cannot wrap.
        if (p_.size() - at_ < 4) return std::nullopt;
        const uint32_t v = readU32(p_.data() + at_);
        at_ += 4;
        return v;
    }
    std::optional<std::string> text() {
        const auto length = u32();
        // The length is compared with what is left rather than added to the position, so a huge
        // value cannot overflow. On failure the length word has already been consumed, so no
        // further field should be read.
        if (!length || p_.size() - at_ < *length) return std::nullopt;
        std::string s(p_.begin() + static_cast<std::ptrdiff_t>(at_),
                      p_.begin() + static_cast<std::ptrdiff_t>(at_ + *length));
        at_ += *length;
        return s;
    }

private:
    const Bytes& p_;
    size_t at_ = 0;
};

void appendText(Bytes& out, const std::string& text) {
    // The length counts bytes, not characters: "é" in UTF-8 is written as 00 00 00 02 C3 A9.
    appendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::string byteMessageName(uint32_t identifier) {
    switch (identifier) {
    case kConnectionRequest: return "ConnectionRequest";
    case kInputData: return "InputData";
    case kInputAction: return "Action";
    case kInputUUID: return "UUID";
    case kConnectionResponse: return "ConnectionResponse";
    case kEditInfo: return "EditInfo";
    case kPublicKey: return "PublicKey";
    case kOpenChirraScanner: return "OpenChirraScanner";
    case kMotion: return "Motion";
    case kMotionSensor: return "MotionSensor";
    case kChangeUserInfoRequest: return "ChangeUserInfoRequest";
    case kChangeUserInfoResponse: return "ChangeUserInfoResponse";
    case kOpenLumo: return "OpenLumo";
    case kGiftNoticeQRCode: return "GiftNoticeQRCode";
    case kCheckConnectionRequest: return "CheckConnectionRequest";
    case kCheckConnectionResponse: return "CheckConnectionResponse";
    case kGiftNotice: return "GiftNotice";
    case kShare: return "Share";
    }
    return std::to_string(identifier);
}

Bytes ByteMessage::encode() const {
    Bytes out;
    out.reserve(kByteMessageHeadSize + payload.size());
    appendU32(out, sequence);
    appendU32(out, version);
    appendU32(out, identifier);
    // Uses the real payload size, not `dataLength`, so a truncated message that is decoded and
    // encoded again declares only the bytes it holds.
    appendU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<ByteMessage> ByteMessage::decode(const Bytes& bytes) {
    if (bytes.size() < kByteMessageHeadSize) return std::nullopt;
    ByteMessage m;
    m.sequence = readU32(bytes.data());
    m.version = readU32(bytes.data() + 4);
    m.identifier = readU32(bytes.data() + 8);
    m.dataLength = readU32(bytes.data() + 12);
    const size_t available = bytes.size() - kByteMessageHeadSize;
    // Bytes beyond the declared length are ignored, and missing ones are tolerated: 20 bytes whose
    // head declares 10 leave 4 available, so 4 are kept and the message is marked truncated.
    const size_t take = std::min<size_t>(available, m.dataLength);
    m.payload.assign(bytes.begin() + kByteMessageHeadSize,
                     bytes.begin() + static_cast<std::ptrdiff_t>(kByteMessageHeadSize + take));
    m.truncated = available < m.dataLength;
    return m;
}

ByteMessage ByteMessage::make(uint32_t identifier, Bytes payload) {
    ByteMessage m;
    m.identifier = identifier;
    // The size has to be taken before the payload is moved away on the next line.
    m.dataLength = static_cast<uint32_t>(payload.size());
    m.payload = std::move(payload);
    return m;
}

// Only input shorter than a head gives nothing. Otherwise a message comes back even when its
// payload is incomplete: the fields read before the gap are filled in, the rest keep their
// defaults, and `wellFormed` is false. Extra bytes after the last field do not make it malformed.
std::optional<PhoneByteMessage> decodePhoneMessage(const Bytes& bytes) {
    auto message = ByteMessage::decode(bytes);
    if (!message) return std::nullopt;
    PhoneByteMessage out;
    out.message = *message;
    // Reads the copy inside `out`, which lives as long as the reader does.
    PayloadReader r(out.message.payload);
    bool ok = !message->truncated;
    switch (message->identifier) {
    case kConnectionRequest:
    case kInputUUID: {
        auto uuid = r.text();
        ok = ok && uuid;
        if (uuid) out.uuid = *uuid;
        break;
    }
    case kInputData: {
        auto cursor = r.u32();
        // The text is tried only once the cursor was read, since after a failed read the position
        // no longer marks the start of the next field. The longer messages below chain their reads
        // for the same reason.
        auto text = cursor ? r.text() : std::nullopt;
        ok = ok && text;
        // The cast reinterprets the 32 bits as signed, so FF FF FF FF arrives as -1.
        if (cursor) out.cursorPosition = static_cast<int32_t>(*cursor);
        if (text) out.text = *text;
        break;
    }
    case kInputAction: {
        auto options = r.u32();
        ok = ok && options;
        if (options) out.imeOptions = static_cast<int32_t>(*options);
        break;
    }
    case kChangeUserInfoRequest: {
        auto type = r.u32();
        auto uuid = type ? r.text() : std::nullopt;
        auto password = uuid ? r.text() : std::nullopt;
        auto username = password ? r.text() : std::nullopt;
        ok = ok && username;
        if (type) out.type = static_cast<int32_t>(*type);
        if (uuid) out.uuid = *uuid;
        if (password) out.password = *password;
        if (username) out.username = *username;
        break;
    }
    case kCheckConnectionRequest: {
        auto low = r.u32();
        // The second word must be present for the message to be well formed, but its value is
        // dropped.
        auto high = low ? r.u32() : std::nullopt;
        ok = ok && high;
        if (low) out.sendingTimestamp = *low;
        break;
    }
    default:
        // Identifiers the phone does not send: the head alone is read.
        break;
    }
    out.wellFormed = ok;
    return out;
}

// The three flags go out as full 32-bit words, followed by the three length-prefixed texts.
Bytes connectionResponse(const ConnectionResponseFields& f) {
    Bytes p;
    appendU32(p, static_cast<uint32_t>(f.shouldOpenTheSensor));
    appendU32(p, static_cast<uint32_t>(f.remoteDisplayStarted));
    appendU32(p, static_cast<uint32_t>(f.isSuperAdministrator));
    appendText(p, f.ssid);
    appendText(p, f.username);
    appendText(p, f.host);
    return ByteMessage::make(kConnectionResponse, std::move(p)).encode();
}

Bytes checkConnectionResponse(uint32_t sendingTimestamp, uint32_t receivingTimestamp) {
    // Each stamp is its value followed by a zero word, the same layout in which the request's
    // first word is read above.
    Bytes p;
    appendU32(p, sendingTimestamp);
    appendU32(p, 0);
    appendU32(p, receivingTimestamp);
    appendU32(p, 0);
    return ByteMessage::make(kCheckConnectionResponse, std::move(p)).encode();
}

Bytes changeUserInfoResponse(bool successful) {
    Bytes p;
    appendU32(p, successful ? 1 : 0);
    return ByteMessage::make(kChangeUserInfoResponse, std::move(p)).encode();
}

// The key has no length of its own; the payload length in the head is what bounds it.
Bytes publicKey(const Bytes& key) { return ByteMessage::make(kPublicKey, key).encode(); }

Bytes editInfo(const platform::Value& description) {
    // The JSON fills the whole payload without an inner length, unlike giftNotice(). If the value
    // cannot be turned into JSON, the payload is empty.
    const std::string json = description.toJSON().value_or("");
    return ByteMessage::make(kEditInfo, Bytes(json.begin(), json.end())).encode();
}

Bytes inputAction(int32_t imeOptions) {
    Bytes p;
    appendU32(p, static_cast<uint32_t>(imeOptions));
    return ByteMessage::make(kInputAction, std::move(p)).encode();
}

Bytes motion(int32_t switchingType, const std::string& broadcastingType, const std::string& packageName) {
    Bytes p;
    appendU32(p, static_cast<uint32_t>(switchingType));
    appendText(p, broadcastingType);
    appendText(p, packageName);
    return ByteMessage::make(kMotion, std::move(p)).encode();
}

Bytes motionSensor(int32_t sensorState, const std::string& broadcasting) {
    Bytes p;
    appendU32(p, static_cast<uint32_t>(sensorState));
    appendText(p, broadcasting);
    return ByteMessage::make(kMotionSensor, std::move(p)).encode();
}

Bytes qrCodeMessage(uint32_t identifier, int32_t parameters) {
    Bytes p;
    // The number travels as text: 25 gives the payload 00 00 00 02 32 35. The identifier is not
    // checked here, so the caller must pass one that uses this layout.
    appendText(p, std::to_string(parameters));
    return ByteMessage::make(identifier, std::move(p)).encode();
}

Bytes giftNotice(const platform::Value& json) {
    Bytes p;
    appendText(p, json.toJSON().value_or(""));
    return ByteMessage::make(kGiftNotice, std::move(p)).encode();
}

Bytes share(int32_t parameters, const std::string& url, const Bytes& image, const platform::Value& record) {
    Bytes p;
    appendU32(p, static_cast<uint32_t>(parameters));
    appendText(p, url);
    appendU32(p, static_cast<uint32_t>(image.size()));
    p.insert(p.end(), image.begin(), image.end());
    // A null record is caught first so that it is sent as length 0 and not as JSON text for null.
    appendText(p, record.isNull() ? std::string() : record.toJSON().value_or(""));
    return ByteMessage::make(kShare, std::move(p)).encode();
}

}  // namespace sim::control
