// TCPVideoPreprocessor: a video source over TCP that no page creates. It reads the box's video
// producer as length-prefixed frames (a big-endian 32-bit length that counts the whole frame, then
// Annex-B data whose first unit has no start code of its own) and delivers each frame's units.
//
// A length below 5 (no unit at all; taken as it is, it would cut the same bytes for ever) or above
// 16 MiB (it would buffer without bound) closes the connection. After a disconnection the source
// connects again 1 s later (at once, a box that refuses would make it spin).
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "app/Libraries/VPU/BaseVideoPreprocessor.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Locks.h"
#include "platform/runtime/OperationQueue.h"

namespace quendle {

class TCPVideoPreprocessor : public BaseVideoPreprocessor,
                             public platform::TcpSocketDelegate,
                             public std::enable_shared_from_this<TCPVideoPreprocessor> {
public:
    static constexpr uint32_t kMaximumFrameLength = 16u << 20;
    static constexpr double kReconnectDelay = 1.0;

    static std::shared_ptr<TCPVideoPreprocessor> create();
    ~TCPVideoPreprocessor() override;

    bool connectToRemoteVideoProducer();
    // Bytes as they arrive: appended and cut into frames (on the delegate queue). False when a
    // frame's length closed the connection.
    bool consumeVideoData(const platform::Data& data);
    std::shared_ptr<VideoFrame> parseNextFrameFromRawData();
    // Cuts every whole frame at the front; false (the bytes dropped) when a length is out of bounds.
    bool parseRawDataToFrame();
    std::shared_ptr<VideoFrame> popNextFrame();
    void parseFrameToNALU();

    const std::shared_ptr<platform::DispatchQueue>& delegateQueue() const { return delegateQueue_; }
    // Waits until every frame cut so far was delivered (tests).
    void waitUntilDelivered() const { parseFrameToNALUOperationQueue_->waitUntilAllOperationsAreFinished(); }

    void socketDidConnect(platform::TcpSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long tag) override;
    void socketDidWriteData(platform::TcpSocket& socket, long tag) override;
    void socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) override;

private:
    TCPVideoPreprocessor();
    void doInit();

    std::mutex socketMutex_;
    std::shared_ptr<platform::TcpSocket> tcpSocket_;
    platform::Data videoData_;  // only on the delegate queue
    platform::SpinLock frameQueueLock_;
    std::deque<std::shared_ptr<VideoFrame>> videoFrameQueue_;
    std::shared_ptr<platform::OperationQueue> parseFrameToNALUOperationQueue_;
    std::shared_ptr<platform::DispatchQueue> delegateQueue_;
};

}  // namespace quendle
