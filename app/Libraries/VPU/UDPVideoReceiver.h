// UDPVideoReceiver: the video source of the platform-decoder mirror page.
//
// It keeps a TCP control connection to the current box's video producer, receives the video as UDP
// datagrams (a 40-byte big-endian header, then Annex-B H.264), sends a heartbeat over UDP every
// second and over TCP every 30 s, asks the producer to restart the stream every 5 s until parameter
// sets arrive, acknowledges the datagrams that ask for it, reports lost frames until the next IDR
// slice, and re-creates its sockets when no datagram came for more than 6 s (announcing
// ForeceFlushVideoNotification from 4 s on).
//
// It works from `create()` on; the owner sets the delegate right after. To stop it, the owner
// clears the delegate and drops its reference.
//
// Threads: two serial queues on the high-priority global queue — the socket queue ("...SocketQueue")
// runs the three timers and the delayed re-creations, the delegate queue ("...DelegateQueue") the
// socket callbacks, the datagram reader and the delegate's calls. Counters and the time of the last
// datagram are atomic; the sockets are swapped under a lock of their own. Time is the monotonic
// up-time: a change of the wall clock neither re-creates the sockets nor hides a stall.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/Libraries/VPU/BaseVideoPreprocessor.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/Locks.h"

namespace quendle {

// The 16-byte control message: sequence, length 16, type, argument (big-endian words).
struct VPUControlMessage {
    enum Type : uint32_t { Acknowledgement = 1, Heartbeat = 2, RestartVideo = 4 };
    uint32_t sequence = 0;
    uint32_t type = 0;
    uint32_t argument = 0;
    platform::Data data() const;
};

// The first 40 bytes of a video datagram.
struct VPUDatagramHeader {
    static constexpr size_t kSize = 40;
    uint32_t identifier = 0;     // echoed in the acknowledgement
    uint32_t totalLength = 0;    // header and payload
    uint32_t acknowledgement = 0;  // 1: acknowledge over TCP
    uint32_t videoSequence = 0;
    static VPUDatagramHeader read(const uint8_t* bytes);
};

class UDPVideoReceiver : public BaseVideoPreprocessor,
                         public platform::TcpSocketDelegate,
                         public platform::UdpSocketDelegate,
                         public std::enable_shared_from_this<UDPVideoReceiver> {
public:
    static constexpr const char* kSocketQueueLabel = "com.quendel.UPDVideoReceiver.SocketQueue";
    static constexpr const char* kDelegateQueueLabel = "com.quendel.UPDVideoReceiver.DelegateQueue";

    // Makes the receiver and starts it (sockets and the UDP heartbeat).
    static std::shared_ptr<UDPVideoReceiver> create();
    ~UDPVideoReceiver() override;

    // Counters: the current value, then incremented.
    uint32_t getTCPSeqeunce() { return tcpSequence_.fetch_add(1); }
    uint32_t getUDPSeqence() { return udpSequence_.fetch_add(1); }
    void resetTCPSequence() { tcpSequence_ = 0; }
    void resetUDPSequence() { udpSequence_ = 0; }

    void createTCPSocket();
    void createUDPSocket();
    void reInitSocket();
    void check();
    void startHeartbeatTimer();
    void invalideHeartbeatTimer();
    void sendHeartbeatMessageWithSocket(const std::shared_ptr<platform::UdpSocket>& socket, uint32_t sequence);
    void sendHeartbeatMessageWithSocket(const std::shared_ptr<platform::TcpSocket>& socket, uint32_t sequence);
    void sendDataForRestartVPUViaTCPSocket(const std::shared_ptr<platform::TcpSocket>& socket);
    void invalideSendRestartCommandTimer();
    void _doSendDataForRestartVPUViaTCPSocket(const std::shared_ptr<platform::TcpSocket>& socket);
    void startTCPHeartbeat();
    void invalidTCPHeartbeat();
    // One datagram from `from`. Its bytes may be rewritten in place (start codes into lengths).
    void parseData(const platform::Data& data, const platform::SocketAddress& from);

    // 0 at creation, 1 when a restart message was queued, 2 when one was written.
    long state() const;
    uint32_t lastVideoSeqence() const { return lastVideoSeqence_.load(); }
    double lastFrameTime() const { return lastFrameTime_.load(); }
    std::shared_ptr<platform::TcpSocket> tcpSocket() const;
    std::shared_ptr<platform::UdpSocket> udpSocket() const;
    const std::shared_ptr<platform::DispatchQueue>& socketQueue() const { return socketQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& delegateQueue() const { return delegateQueue_; }
    // Datagrams taken from the current socket (diagnostics and tests).
    uint64_t datagramsReceived() const { return datagramsReceived_.load(); }
    bool needRestart() const { return needRestart_; }
    void setNeedRestart(bool v) { needRestart_ = v; }

    // Socket callbacks (on the delegate queue).
    void socketDidConnect(platform::TcpSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidWriteData(platform::TcpSocket& socket, long tag) override;
    void socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) override;
    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;
    void udpSocketDidClose(platform::UdpSocket& socket, const std::optional<platform::Error>& error) override;

private:
    UDPVideoReceiver();
    std::string boxHost() const;
    void reInitSocketLater();
    void setTimer(std::shared_ptr<platform::DispatchTimer>& slot, std::shared_ptr<platform::DispatchTimer> timer);

    std::atomic<uint32_t> tcpSequence_{0}, udpSequence_{0};
    platform::SpinLock spinLock_;
    long state_ = 0;
    std::atomic<uint32_t> lastVideoSeqence_{0};
    std::atomic<double> lastFrameTime_{0};
    std::atomic<bool> needRestart_{false};
    std::atomic<uint64_t> datagramsReceived_{0};

    mutable std::recursive_mutex socketMutex_;
    std::shared_ptr<platform::TcpSocket> tcpSocket_;
    std::shared_ptr<platform::UdpSocket> udpSocket_;

    std::shared_ptr<platform::DispatchQueue> socketQueue_, delegateQueue_;
    std::mutex timerMutex_;
    std::shared_ptr<platform::DispatchTimer> heartbeatTimer_, sendRestartCommandTimer_, tcpHeartBeatTimer_;
};

}  // namespace quendle
