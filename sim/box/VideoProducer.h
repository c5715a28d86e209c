// VideoProducer: the box's video encoder as the platform-decoder page sees it, written from the
// wire format alone.
//
// TCP (default port 19900) reads the phone's 16-byte control messages (sequence, length 16, type,
// argument; big-endian) and records them, checking that each connection's sequences count up from 0.
// UDP (default 19910) records the heartbeats. A restart message (type 4) starts the stream towards
// its argument (the phone's port) at the connection's address, from the nearest IDR picture, at the
// set frame rate, looping over the stream: the sequence and picture parameter sets in one datagram,
// then one unit per datagram, each behind a 4-byte start code and the 40-byte header (datagram id,
// total length, acknowledgement request on every Nth datagram, video sequence: one per picture,
// pictures found by the slices' first_mb_in_slice). Acknowledgements (type 1) are recorded.
//
// Scripts drop or swap pictures, stall, send from another loopback address, cut datagrams short, or
// refuse TCP. Another mode sends each picture as one length-prefixed frame over the accepted TCP
// connection (the idle TCP source's format) instead of UDP.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/TcpSocket.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/DispatchTimer.h"
#include "sim/box/BoxContext.h"

namespace sim {

struct VideoProducerOptions {
    uint16_t controlPort = 19900;   // 0: a free port (see VideoProducer::controlPort)
    uint16_t heartbeatPort = 19910;
    std::vector<uint8_t> stream;    // Annex-B H.264 with 4-byte start codes
    double frameRate = 30;
    uint32_t acknowledgeEvery = 0;  // an acknowledgement request on every Nth datagram (0: none)
    bool tcpFrames = false;         // length-prefixed frames over TCP instead of UDP datagrams
    bool loop = true;               // start over at the end of the stream
};

struct VideoScript {
    std::set<uint32_t> dropSequences;   // pictures (video sequences) never sent
    std::set<uint32_t> swapSequences;   // picture n is sent after picture n + 1
    std::optional<uint32_t> stallAfter; // send nothing after this video sequence (0: nothing at all)
    std::string senderHost;             // send from this loopback address instead of the box's
    size_t shortenBy = 0;               // datagrams leave this many bytes short of their total length
    bool refuseControl = false;         // the control port accepts nothing
};

struct VideoControlMessage {
    uint32_t sequence = 0, length = 0, type = 0, argument = 0;
    double arrival = 0;
    size_t connection = 0;  // 1 for the first accepted connection, 2 ...; 0 for UDP
};

struct VideoDatagram {
    double time = 0;
    uint32_t identifier = 0, videoSequence = 0;
    bool acknowledgementRequested = false;
    std::vector<int> unitTypes;
    size_t size = 0;
};

class VideoProducer : public BoxPart,
                      public platform::TcpSocketDelegate,
                      public platform::UdpSocketDelegate,
                      public std::enable_shared_from_this<VideoProducer> {
public:
    static std::shared_ptr<VideoProducer> create(VideoProducerOptions options);

    const char* name() const override { return "video producer"; }
    bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) override;
    void stop() override;

    uint16_t controlPort() const;
    uint16_t heartbeatPort() const;
    void setScript(VideoScript script);
    // Closes the control connections (the phone sees the connection end).
    void dropControlConnections();

    std::vector<VideoControlMessage> controlMessages() const;   // TCP, in arrival order
    std::vector<VideoControlMessage> heartbeats() const;        // UDP
    size_t countControl(uint32_t type) const;
    // Messages whose sequence was not the next of their connection (or of the UDP heartbeats).
    size_t sequenceErrors() const;
    std::vector<VideoDatagram> sentDatagrams() const;
    // The phone's port of the last restart (0 before any).
    uint16_t streamPort() const;
    // Control connections accepted so far.
    size_t connectionsAccepted() const;
    size_t picturesSent() const;
    // The video sequence of the last picture taken from the stream (sent or dropped).
    uint32_t lastVideoSequence() const;

    // Units of the stream grouped into pictures (parameter sets and SEI go with the next picture).
    struct Picture {
        std::vector<std::vector<uint8_t>> units;  // each with its start code
        bool idr = false;
    };
    static std::vector<Picture> picturesOf(const std::vector<uint8_t>& stream);

    void socketDidAcceptNewSocket(platform::TcpSocket& listener, std::shared_ptr<platform::TcpSocket> peer) override;
    void socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long tag) override;
    void socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) override;
    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;

private:
    explicit VideoProducer(VideoProducerOptions options);
    struct Connection {
        std::shared_ptr<platform::TcpSocket> socket;
        size_t number = 0;
        platform::Data buffer;
        uint32_t nextSequence = 0;
    };
    void restart(const std::string& host, uint16_t port);
    void sendNextPicture();
    void sendDatagram(const std::vector<const std::vector<uint8_t>*>& units, uint32_t videoSequence);
    void sendFrame(const Picture& picture);
    std::shared_ptr<platform::UdpSocket> senderSocket();
    bool openControl(platform::Error* error);

    VideoProducerOptions options_;
    std::vector<Picture> pictures_;
    mutable std::mutex mutex_;
    std::shared_ptr<BoxContext> box_;
    std::shared_ptr<platform::TcpSocket> listener_;
    std::shared_ptr<platform::UdpSocket> heartbeatSocket_, videoSocket_;
    std::string videoSocketHost_;
    std::vector<Connection> connections_;
    size_t connectionCount_ = 0;
    uint32_t udpNextSequence_ = 0;
    size_t sequenceErrors_ = 0;
    std::vector<VideoControlMessage> control_, heartbeats_;
    std::vector<VideoDatagram> sent_;
    VideoScript script_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    std::string streamHost_;
    uint16_t streamPort_ = 0;
    std::weak_ptr<platform::TcpSocket> frameConnection_;
    size_t next_ = 0;            // the next picture to send
    uint32_t videoSequence_ = 0; // of the last picture sent
    uint32_t datagramId_ = 0;
    size_t picturesSent_ = 0;
    std::optional<size_t> held_; // a swapped picture waiting for the next one
    uint16_t controlPort_ = 0, heartbeatPort_ = 0;
};

}  // namespace sim
