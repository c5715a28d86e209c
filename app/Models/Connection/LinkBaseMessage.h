// The link datagrams: discovery (a broadcast request and the box's JSON reply) and the heartbeat
// link (connect, keep-alive and disconnect requests and the box's replies). Both families share one
// 20-byte header; every integer is big-endian.
//
//   0               4               8               12              16              20
//   +---------------+---------------+---------------+---------------+---------------+----------
//   | magic         | version       | sequence      | command       | length        | body ...
//   | 5A 5A A5 A5   | 1 (requests)  | per family    | LinkCommand   | body bytes    | length bytes
//   +---------------+---------------+---------------+---------------+---------------+----------
//
// Heartbeat request body: u64 time stamp (ms since 1970) + pretty-printed JSON ("length" = JSON + 8).
// Heartbeat reply body:   u64 receive time stamp, u64 send time stamp (1 = screen mirrored), then
//                         optional JSON up to the end of the datagram.
// Discovery reply body:   JSON object describing the box.
//
// Message objects are values: built, serialised and decoded on their user's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Models/Connection/RemoteApplicationInfomation.h"
#include "platform/core/Value.h"

namespace quendle {

// A datagram is a reply exactly when LinkCommandResponseFlag is set in its command.
enum LinkCommand : uint32_t {
    LinkCommandResponseFlag = 0x00020000,
    LinkCommandBroadcast = 0x00010001,
    LinkCommandBroadcastResponse = 0x00020001,
    LinkCommandHeartbeat = 0x00010002,
    LinkCommandHeartbeatResponse = 0x00020002,
    LinkCommandConnect = 0x00010003,
    LinkCommandConnectResponse = 0x00020003,
    LinkCommandDisconnect = 0x00010004,
    LinkCommandDisconnectResponse = 0x00020004,
};

// The reply type for a datagram's command (classForData).
enum class LinkResponseClass { none, broadcastResponse, heartbeatResponse };

class LinkBaseMessage {
public:
    static constexpr uint32_t kMagicHeader = 0x5A5AA5A5;
    static constexpr uint32_t kHeaderLength = 20;
    static constexpr uint32_t kRequestVersion = 1;
    static constexpr uint32_t headerLength() { return kHeaderLength; }

    // A request header: magic, version 1, sequence 0, command 0, length 0.
    LinkBaseMessage();
    // The five header words of a received datagram; a datagram shorter than the header leaves
    // every word 0.
    explicit LinkBaseMessage(wire::Bytes datagram);
    virtual ~LinkBaseMessage() = default;

    uint32_t sequence() const { return sequence_; }
    void setSequence(uint32_t v) { sequence_ = v; }
    uint32_t command() const { return command_; }
    void setCommand(uint32_t v) { command_ = v; }
    uint32_t length() const { return length_; }
    void setLength(uint32_t v) { length_ = v; }
    uint32_t magicHeader() const { return magicHeader_; }
    void setMagicHeader(uint32_t v) { magicHeader_ = v; }
    uint32_t version() const { return version_; }
    void setVersion(uint32_t v) { version_ = v; }

    // The 20 header bytes: magic, version, sequence, command, length.
    platform::Data toData() const;

    // The test every reply passes: at least a header, the magic, and the reply bit in the
    // command. Once past the magic test, stores the command in *command when given.
    static bool isValidResponseWithData(wire::Bytes datagram, uint32_t* command = nullptr);
    // The reply type for a datagram that passed a validity test.
    static LinkResponseClass classForData(wire::Bytes datagram);

protected:
    uint32_t sequence_ = 0;
    uint32_t command_ = 0;
    uint32_t length_ = 0;
    uint32_t magicHeader_ = 0;
    uint32_t version_ = 0;
};

// The discovery request: a bare header, command LinkCommandBroadcast, the next discovery sequence.
class BroadcastRequest : public LinkBaseMessage {
public:
    BroadcastRequest();
};

// The box's answer to a discovery request.
class BroadcastResponse : public LinkBaseMessage {
public:
    // Command LinkCommandBroadcastResponse and a size of exactly header + length.
    static bool isValidResponseWithData(wire::Bytes datagram);

    // Decodes a datagram; `ssid` is the phone's Wi-Fi name at this moment. A body that is not a
    // JSON object leaves every body field absent (clientIPs empty). Reads only the bytes present.
    BroadcastResponse(wire::Bytes datagram, std::optional<std::string> ssid);

    uint32_t heartbeatPort() const { return heartbeatPort_; }
    const std::optional<std::string>& apName() const { return apName_; }
    // The box's access-point password, sent in clear by the box. Never logged or described.
    const std::optional<std::string>& apPassword() const { return apPassword_; }
    const std::optional<std::string>& brand() const { return brand_; }
    const std::optional<std::string>& buildNumber() const { return buildNumber_; }
    const std::vector<std::string>& clientIPs() const { return clientIPs_; }
    const std::optional<std::string>& mode() const { return mode_; }
    const std::optional<std::string>& producer() const { return producer_; }
    const std::optional<std::string>& protocolNumber() const { return protocolNumber_; }
    const std::optional<std::string>& serialNumber() const { return serialNumber_; }
    const std::optional<int64_t>& type() const { return type_; }
    const std::optional<std::string>& qendleVersion() const { return qendleVersion_; }
    const std::optional<int64_t>& majorVersion() const { return majorVersion_; }
    const std::optional<int64_t>& minorVersion() const { return minorVersion_; }
    // The text form of the sender's address, set by the receiver.
    const std::optional<std::string>& host() const { return host_; }
    void setHost(std::optional<std::string> v) { host_ = std::move(v); }
    const std::optional<std::string>& ssid() const { return ssid_; }
    void setSsid(std::optional<std::string> v) { ssid_ = std::move(v); }

    // Why this reply cannot stand for a box, none when it can: a body that is not a JSON object, one
    // that names no box (neither "apName" nor "serialnum"), or one whose "heartaddr" gives no port
    // (absent, or 0 in its low 16 bits): linking such a box could only time out.
    std::optional<std::string> refusal() const;

    // For logs: every field but the access-point password, which shows only as present or absent.
    std::string description() const;

private:
    uint32_t heartbeatPort_ = 0;
    bool bodyIsObject_ = false;
    std::optional<std::string> apName_;
    std::optional<std::string> apPassword_;
    std::optional<std::string> brand_;
    std::optional<std::string> buildNumber_;
    std::vector<std::string> clientIPs_;
    std::optional<std::string> mode_;
    std::optional<std::string> producer_;
    std::optional<std::string> protocolNumber_;
    std::optional<std::string> serialNumber_;
    std::optional<int64_t> type_;
    std::optional<std::string> qendleVersion_;
    std::optional<int64_t> majorVersion_;
    std::optional<int64_t> minorVersion_;
    std::optional<std::string> host_;
    std::optional<std::string> ssid_;
};

// Connect, keep-alive and disconnect requests. The time stamp is taken when the datagram is
// serialised, so the caller passes the wall-clock time of that moment.
class HeartBeatRequest : public LinkBaseMessage {
public:
    // The next heartbeat sequence number, the command, length = JSON bytes + 8.
    HeartBeatRequest(uint32_t command, std::optional<std::string> JSONData);

    // Connect: {"mode": hardware model, "name": device name, "uuid": installation identifier}.
    static HeartBeatRequest heartbeatConnectRequest(const std::string& mode, const std::string& name,
                                                    const std::string& uuid);
    // Keep-alive and disconnect carry the application record's compact form.
    static HeartBeatRequest heartbeatRequestWithRemoteAppInfo(const RemoteApplicationInfomation& info);
    static HeartBeatRequest heartbeatDisconnectRequestWithRemoteAppInfo(
        const RemoteApplicationInfomation& info);

    const std::optional<std::string>& JSONData() const { return JSONData_; }

    // Milliseconds since 1970 for a wall-clock time: seconds × 1000, fraction dropped (0 before
    // 1970, saturating far in the future).
    static uint64_t timestampWithSecondsSince1970(double seconds);
    // Header, the 8-byte time stamp of `nowSecondsSince1970`, then the JSON bytes.
    platform::Data toData(double nowSecondsSince1970) const;

private:
    std::optional<std::string> JSONData_;
};

// The box's answer to a connect, keep-alive or disconnect request.
class HeartbeatResponse : public LinkBaseMessage {
public:
    static constexpr size_t kBodyOffset = 36;

    // Command in LinkCommandHeartbeatResponse..LinkCommandDisconnectResponse, a size of exactly
    // header + length, and room for both time stamps.
    static bool isValidResponseWithData(wire::Bytes datagram);

    // Decodes a datagram that passed the test; none when its JSON part is not a JSON object or
    // the datagram is too short for the time stamps.
    static std::optional<HeartbeatResponse> withData(wire::Bytes datagram);

    bool showScreenMirror() const { return showScreenMirror_; }
    bool isMasterConnected() const { return isMasterConnected_; }
    uint32_t systemUPTime() const { return static_cast<uint32_t>(receiveTimestamp_); }
    uint64_t receiveTimestamp() const { return receiveTimestamp_; }
    uint64_t sendTimestamp() const { return sendTimestamp_; }
    const std::optional<RemoteApplicationInfomation>& remoteAppInfo() const { return remoteAppInfo_; }
    const std::optional<int64_t>& hostSequenceNumber() const { return hostSequenceNumber_; }

private:
    explicit HeartbeatResponse(wire::Bytes datagram) : LinkBaseMessage(datagram) {}

    bool showScreenMirror_ = false;
    bool isMasterConnected_ = true;
    uint64_t receiveTimestamp_ = 0;
    uint64_t sendTimestamp_ = 0;
    std::optional<RemoteApplicationInfomation> remoteAppInfo_;
    std::optional<int64_t> hostSequenceNumber_;
};

}  // namespace quendle
