// RemoteDisplayListener: the box's remote-display heartbeat port. A TCP listener on the box's address
// (port 19996 by default) that records every connection and every 4-byte beat with its arrival time,
// reassembling beats split across reads; a beat other than 00 00 00 03 is recorded as invalid. It can
// refuse connections (closes each at once), close a connection after N beats, and send junk to the
// phone when a connection comes in.
//
// A connection's first beat starts the mirrored stream to the phone (the StreamFeeder of
// RemoteStreamFeeder.h, when a stream is set): to the peer's address, from the box's own address.
// A close, or 3 s without beats (checked on platform::Clock), stops it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/TcpSocket.h"
#include "sim/box/BoxContext.h"

namespace platform {
class DispatchTimer;
}

namespace sim {

class RemoteStreamFeeder;
struct RemoteStreamSource;

struct RemoteDisplayConnection {
    int id = 0;
    std::string peerHost;
    uint16_t peerPort = 0;
    double acceptedAt = 0;   // Clock::uptime()
    double closedAt = -1;    // -1 while open
    int beats = 0;
    bool streamStarted = false;
};

struct RemoteDisplayBeat {
    int connection = 0;
    double arrival = 0;      // Clock::uptime() when the box read it
    uint8_t bytes[4] = {};
    bool valid = false;      // 00 00 00 03
};

class RemoteDisplayListener : public BoxPart,
                              public platform::TcpSocketDelegate,
                              public std::enable_shared_from_this<RemoteDisplayListener> {
public:
    static constexpr uint16_t kDefaultPort = 19996;
    static constexpr double kStreamStopSilence = 3.0;

    struct Faults {
        bool refuse = false;         // every connection is closed as soon as it is accepted
        int closeAfterBeats = 0;     // > 0: the box closes a connection after this many beats
        std::vector<uint8_t> junk;   // sent to the phone on every new connection
    };

    explicit RemoteDisplayListener(uint16_t port = kDefaultPort);
    ~RemoteDisplayListener() override;

    const char* name() const override { return "remote display"; }
    bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) override;
    void stop() override;
    uint16_t port() const;

    void setFaults(Faults faults);
    // The stream each connection's first beat starts (none: no stream).
    void setStream(std::shared_ptr<const RemoteStreamSource> source);

    std::vector<RemoteDisplayConnection> connections() const;
    std::vector<RemoteDisplayBeat> beats() const;
    size_t beatCount(int connection = 0) const;  // 0: every connection
    size_t invalidBeatCount() const;
    // Streams started so far, and the feeder of the latest (none before the first).
    int streamsStarted() const;
    std::shared_ptr<RemoteStreamFeeder> latestFeeder() const;

    void socketDidAcceptNewSocket(platform::TcpSocket& listener, std::shared_ptr<platform::TcpSocket> peer) override;
    void socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long tag) override;
    void socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) override;

private:
    struct Peer {
        std::shared_ptr<platform::TcpSocket> socket;
        int id = 0;
        std::vector<uint8_t> pending;   // a beat split across reads
        double lastBeat = 0;
        std::shared_ptr<RemoteStreamFeeder> feeder;
    };
    void closePeer(Peer& peer, const char* why);
    void checkSilence();

    uint16_t requestedPort_;
    std::shared_ptr<BoxContext> box_;
    std::shared_ptr<platform::TcpSocket> listener_;
    std::shared_ptr<platform::DispatchTimer> silenceTimer_;
    mutable std::mutex mutex_;
    Faults faults_;
    std::shared_ptr<const RemoteStreamSource> source_;
    std::map<platform::TcpSocket*, Peer> peers_;
    std::vector<RemoteDisplayConnection> connections_;
    std::vector<RemoteDisplayBeat> beats_;
    int streams_ = 0;
    std::shared_ptr<RemoteStreamFeeder> latestFeeder_;
    uint16_t port_ = 0;
};

}  // namespace sim
