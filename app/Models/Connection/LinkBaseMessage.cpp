/*
 * Builds and reads link datagrams: a header of five big-endian 32-bit words (magic, version,
 * sequence, command, length) and a body that depends on the command. Requests fill the header in
 * their constructors and toData writes it out. For replies, the static isValidResponseWithData of
 * the matching class is the strict check and belongs before the parsing, since the parsing itself
 * tests little more than sizes. A broadcast reply has JSON right after the header, while a
 * heartbeat reply puts two 64-bit time stamps before it.
 */
#include "app/Models/Connection/LinkBaseMessage.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "app/Libraries/Wire/Conversions.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Libraries/Wire/WireLog.h"

namespace quendle {
namespace {

// Process-wide request counters, one per family; each request takes the current value and
// advances it (wrapping at 2^32).
std::atomic<uint32_t> gDiscoverySequence{0};
// Connect, heartbeat and disconnect requests share this counter. Relaxed ordering is enough at its
// use, since the numbers must only be distinct and order no other memory.
std::atomic<uint32_t> gHeartbeatSequence{0};

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Leading hexadecimal digits of a two-character field; 0 when there are none.
int64_t leadingHex(std::string_view digits) {
    // Reading stops at the first other character: "1g" gives 1 and "g1" gives 0. Nothing guards
    // against overflow, so callers must pass short fields.
    int64_t value = 0;
    for (const char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * 16 + d;
    }
    return value;
}

// The top byte is printed first: 0x01020304 gives the parts 1, 2, 3, 4 in that order. The longest
// result has 15 characters and fits the buffer with its terminator.
std::string dottedAddress(uint32_t a) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
                  int(a & 0xFF));
    return buf;
}

}  // namespace

// ---- LinkBaseMessage -------------------------------------------------------------------------

LinkBaseMessage::LinkBaseMessage() : magicHeader_(kMagicHeader), version_(kRequestVersion) {}

LinkBaseMessage::LinkBaseMessage(wire::Bytes datagram) {
    // A datagram shorter than the header is not read at all, and the fields keep their initial
    // values. Neither magic nor version is judged here.
    if (datagram.size() < kHeaderLength) return;
    magicHeader_ = wire::readU32BE(datagram, 0);
    version_ = wire::readU32BE(datagram, 4);
    sequence_ = wire::readU32BE(datagram, 8);
    command_ = wire::readU32BE(datagram, 12);
    length_ = wire::readU32BE(datagram, 16);
}

platform::Data LinkBaseMessage::toData() const {
    platform::Data out;
    out.reserve(kHeaderLength);
    wire::appendU32BE(out, magicHeader_);
    wire::appendU32BE(out, version_);
    wire::appendU32BE(out, sequence_);
    wire::appendU32BE(out, command_);
    // The length is written as it stands, so a subclass that appends a body must have set length_
    // to match beforehand.
    wire::appendU32BE(out, length_);
    return out;
}

bool LinkBaseMessage::isValidResponseWithData(wire::Bytes datagram, uint32_t* command) {
    if (datagram.size() < kHeaderLength) {
        QUENDLE_WIRE_LOG(link, warning, "--- VarereVA Response data small than the hearder");
        return false;
    }
    const uint32_t magic = wire::readU32BE(datagram, 0);
    if (magic != kMagicHeader) {
        QUENDLE_WIRE_LOG(
            link, warning,
            "--- VarereVA Response data header is " + hex(magic) + " instead of " + hex(kMagicHeader));
        return false;
    }
    const uint32_t cmd = wire::readU32BE(datagram, 12);
    // The command is handed out as soon as the magic matches, even when the result is false
    // because the response flag is not set. After an earlier failure *command is untouched.
    if (command) *command = cmd;
    return (cmd & LinkCommandResponseFlag) != 0;
}

LinkResponseClass LinkBaseMessage::classForData(wire::Bytes datagram) {
    // A datagram too short to hold a command is looked up as command 0. The magic is not tested
    // here; that is left to isValidResponseWithData.
    const uint32_t cmd = datagram.size() >= kHeaderLength ? wire::readU32BE(datagram, 12) : 0;
    switch (cmd) {
        case LinkCommandBroadcastResponse: return LinkResponseClass::broadcastResponse;
        case LinkCommandHeartbeatResponse:
        case LinkCommandConnectResponse:
        case LinkCommandDisconnectResponse: return LinkResponseClass::heartbeatResponse;
        default:
            QUENDLE_WIRE_LOG(link, warning,
                             "--- VarereVA Response with unrecognizable command: " +
                                 std::to_string(static_cast<int32_t>(cmd)));
            return LinkResponseClass::none;
    }
}

// ---- BroadcastRequest ------------------------------------------------------------------------

BroadcastRequest::BroadcastRequest() {
    command_ = LinkCommandBroadcast;
    // fetch_add returns the value before the step. The number is used up by constructing the
    // request, whether or not it is ever sent.
    sequence_ = gDiscoverySequence.fetch_add(1, std::memory_order_relaxed);
}

// ---- BroadcastResponse -----------------------------------------------------------------------

bool BroadcastResponse::isValidResponseWithData(wire::Bytes datagram) {
    uint32_t cmd = 0;
    if (!LinkBaseMessage::isValidResponseWithData(datagram, &cmd)) return false;
    if (cmd != LinkCommandBroadcastResponse) return false;
    // The sum is made in 64 bits: in 32 bits a claimed length of 0xFFFFFFFF plus the 20-byte
    // header would wrap to 19. The match is exact, so trailing bytes are refused as well as
    // missing ones.
    if (datagram.size() != uint64_t{kHeaderLength} + wire::readU32BE(datagram, 16)) return false;
    return classForData(datagram) == LinkResponseClass::broadcastResponse;
}

BroadcastResponse::BroadcastResponse(wire::Bytes datagram, std::optional<std::string> ssid)
    : LinkBaseMessage(datagram), ssid_(std::move(ssid)) {
    if (datagram.size() <= kHeaderLength) return;
    const size_t available = datagram.size() - kHeaderLength;
    // The smaller of claimed and present length wins, which keeps subspan within the datagram when
    // the constructor is given an unchecked one. With 60 bytes present, a claim of 100 parses 60
    // and a claim of 40 parses 40.
    const size_t bodyLength = length_ < available ? length_ : available;
    const auto json = wire::parseJSON(wire::asText(datagram.subspan(kHeaderLength, bodyLength)));
    if (!json || !json->isDictionary()) return;
    const platform::Value& body = *json;
    bodyIsObject_ = true;

    brand_ = wire::textValue(body["brand"]);
    buildNumber_ = wire::textValue(body["buildnum"]);
    // "heartaddr" is an unsigned 32-bit number; a wider one keeps its low 32 bits.
    heartbeatPort_ = static_cast<uint32_t>(wire::integerValue(body["heartaddr"]).value_or(0));
    mode_ = wire::textValue(body["mode"]);
    // "uiver" is four hexadecimal digits, major then minor: "0103" is 1.3. A shorter text says
    // nothing about either.
    if (const auto* uiver = body["uiver"].stringIf(); uiver && uiver->size() >= 4) {
        // Both halves are read as hexadecimal, so "0A10" is version 10.16. Characters after the
        // fourth are ignored.
        majorVersion_ = leadingHex(std::string_view(*uiver).substr(0, 2));
        minorVersion_ = leadingHex(std::string_view(*uiver).substr(2, 2));
    }
    type_ = wire::integerValue(body["type"]);
    producer_ = wire::textValue(body["producer"]);
    protocolNumber_ = wire::textValue(body["protocolnum"]);
    serialNumber_ = wire::textValue(body["serialnum"]);
    qendleVersion_ = wire::textValue(body["version"]);
    apName_ = wire::textValue(body["apName"]);
    apPassword_ = wire::textValue(body["apPassword"]);
    // Each address is a 32-bit number, most significant byte first; numbers beyond the signed
    // range (or negative ones) keep their low 32 bits.
    if (const auto* addresses = body["clientaddr"].arrayIf()) {
        for (const auto& a : *addresses) {
            // Entries that are not numbers are skipped instead of becoming an all-zero address, so
            // clientIPs_ can be shorter than the array and its indexes need not match.
            if (!a.isNumber() || a.isBool()) continue;
            clientIPs_.push_back(dottedAddress(static_cast<uint32_t>(wire::integerValue(a).value_or(0))));
        }
    }
}

// Gives the first reason not to use this reply, or nullopt when it will do. The body test comes
// first because the other fields are filled only from a JSON object. One non-empty name out of the
// two is enough.
std::optional<std::string> BroadcastResponse::refusal() const {
    const auto named = [](const std::optional<std::string>& name) { return name && !name->empty(); };
    if (!bodyIsObject_) return "its body is not a JSON object";
    if (!named(apName_) && !named(serialNumber_)) return "it names no box (no \"apName\" or \"serialnum\")";
    // Only the low 16 bits can form a port, so 65536 is refused just as 0 is.
    if ((heartbeatPort_ & 0xFFFF) == 0) return "it gives no heartbeat port (\"heartaddr\")";
    return std::nullopt;
}

// An absent text prints as "(null)", which keeps it apart from an empty one. The password shows
// only as present or absent; keep its text out of here, as descriptions may end up in logs.
std::string BroadcastResponse::description() const {
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
    auto number = [](const std::optional<int64_t>& v) {
        return v ? std::to_string(*v) : std::string("(null)");
    };
    std::string ips;
    for (const auto& ip : clientIPs_) ips += (ips.empty() ? "" : ", ") + ip;
    return "<BroadcastResponse sequence=" + std::to_string(sequence_) + " command=0x" + hex(command_) +
           " length=" + std::to_string(length_) + " brand=" + text(brand_) +
           " buildNumber=" + text(buildNumber_) + " heartbeatPort=" + std::to_string(heartbeatPort_) +
           " mode=" + text(mode_) + " majorVersion=" + number(majorVersion_) +
           " minorVersion=" + number(minorVersion_) + " type=" + number(type_) +
           " producer=" + text(producer_) + " protocolNumber=" + text(protocolNumber_) +
           " serialNumber=" + text(serialNumber_) + " version=" + text(qendleVersion_) +
           " apName=" + text(apName_) + " apPassword=" + (apPassword_ ? "<hidden>" : "(null)") +
           " clientIPs=(" + ips + ")" + " host=" + text(host_) + " ssid=" + text(ssid_) + ">";
}

// ---- HeartBeatRequest ------------------------------------------------------------------------

HeartBeatRequest::HeartBeatRequest(uint32_t command, std::optional<std::string> JSONData)
    : JSONData_(std::move(JSONData)) {
    command_ = command;
    sequence_ = gHeartbeatSequence.fetch_add(1, std::memory_order_relaxed);
    // The length counts what follows the header: the 8-byte time stamp that toData adds and the
    // JSON. A text of 30 bytes gives 38, and no text gives 8.
    length_ = static_cast<uint32_t>((JSONData_ ? JSONData_->size() : 0) + 8);
}

HeartBeatRequest HeartBeatRequest::heartbeatConnectRequest(const std::string& mode, const std::string& name,
                                                           const std::string& uuid) {
    platform::Value body;
    body.set("mode", mode);
    body.set("name", name);
    body.set("uuid", uuid);
    return HeartBeatRequest(LinkCommandConnect, body.toJSON(true));
}

HeartBeatRequest HeartBeatRequest::heartbeatRequestWithRemoteAppInfo(
    const RemoteApplicationInfomation& info) {
    return HeartBeatRequest(LinkCommandHeartbeat, info.simpleData());
}

HeartBeatRequest HeartBeatRequest::heartbeatDisconnectRequestWithRemoteAppInfo(
    const RemoteApplicationInfomation& info) {
    return HeartBeatRequest(LinkCommandDisconnect, info.simpleData());
}

uint64_t HeartBeatRequest::timestampWithSecondsSince1970(double seconds) {
    // Whole milliseconds, with the fraction cut off: 1.2345 seconds gives 1234. A plain cast of a
    // negative or too large double to an unsigned integer would be undefined.
    return wire::truncateSaturating<uint64_t>(seconds * 1000.0);
}

// The time stamp is supplied at writing, so one request can be written again with a new time under
// the same sequence number. The order is header, time, JSON, in agreement with length_.
platform::Data HeartBeatRequest::toData(double nowSecondsSince1970) const {
    platform::Data out = LinkBaseMessage::toData();
    wire::appendU64BE(out, timestampWithSecondsSince1970(nowSecondsSince1970));
    if (JSONData_) wire::appendBytes(out, wire::asBytes(*JSONData_));
    return out;
}

// ---- HeartbeatResponse -----------------------------------------------------------------------

bool HeartbeatResponse::isValidResponseWithData(wire::Bytes datagram) {
    uint32_t cmd = 0;
    if (!LinkBaseMessage::isValidResponseWithData(datagram, &cmd)) return false;
    // Anything from the heartbeat reply to the disconnect reply passes. A new command numbered
    // between them would be accepted here while classForData still answered none.
    if (cmd < LinkCommandHeartbeatResponse || cmd > LinkCommandDisconnectResponse) return false;
    // The claimed length includes both time stamps, so a reply without JSON is 36 bytes long and
    // claims 16.
    if (datagram.size() != uint64_t{kHeaderLength} + wire::readU32BE(datagram, 16)) return false;
    // Both time stamps are read unconditionally, so a reply without them is malformed.
    return datagram.size() >= kBodyOffset;
}

std::optional<HeartbeatResponse> HeartbeatResponse::withData(wire::Bytes datagram) {
    // Checked again because the fixed-offset reads below need these bytes even if the caller
    // skipped the validation.
    if (datagram.size() < kBodyOffset) return std::nullopt;
    HeartbeatResponse r(datagram);
    r.receiveTimestamp_ = wire::readU64BE(datagram, 20);
    r.sendTimestamp_ = wire::readU64BE(datagram, 28);
    // The second time stamp doubles as a flag: exactly 1 means on, and any other value means off.
    r.showScreenMirror_ = r.sendTimestamp_ == 1;
    // A reply without JSON is a valid one: it carries the time stamps and the flag, and leaves the
    // application info unset.
    if (datagram.size() == kBodyOffset) return r;

    const auto json = wire::parseJSON(wire::asText(datagram.subspan(kBodyOffset)));
    if (!json || !json->isDictionary()) {
        QUENDLE_WIRE_LOG(link, error, "Invalid json in HeartbeatResponse response");
        // Unlike a missing body, a broken one discards the whole reply, including the time stamps
        // already read.
        return std::nullopt;
    }
    RemoteApplicationInfomation info((*json)["appInfor"]);
    // The flag comes from the header part, not from the JSON, so it has to be copied into the info
    // before that is moved into the reply.
    info.setOldShowScreenMirror(r.showScreenMirror_);
    r.remoteAppInfo_ = std::move(info);
    r.hostSequenceNumber_ = wire::integerValue((*json)["host"]);
    // Without a usable "auth" the master counts as connected; only an explicit false value turns
    // this off.
    r.isMasterConnected_ = wire::boolValue((*json)["auth"]).value_or(true);
    return r;
}

}  // namespace quendle
