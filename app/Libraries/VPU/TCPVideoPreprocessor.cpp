/*
 * Reads length-prefixed video frames from the box over TCP and hands their NAL units to the
 * delegate. Received bytes gather in a buffer on the delegate queue, where whole frames are cut
 * off the front and put in a locked frame queue. An operation queue then empties that queue and
 * delivers the units, so delivery does not hold up the socket's reads. A disconnection drops the
 * partial frame and schedules a new connection.
 */
#include "app/Libraries/VPU/TCPVideoPreprocessor.h"

#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelDebug);

namespace quendle {

TCPVideoPreprocessor::TCPVideoPreprocessor() = default;

std::shared_ptr<TCPVideoPreprocessor> TCPVideoPreprocessor::create() {
    std::shared_ptr<TCPVideoPreprocessor> source(new TCPVideoPreprocessor);
    // Done after construction because weak_from_this() is empty until a shared_ptr owns the
    // object, and the socket takes that pointer as its delegate.
    source->doInit();
    return source;
}

void TCPVideoPreprocessor::doInit() {
    parseFrameToNALUOperationQueue_ = platform::OperationQueue::create("TCPVideoPreprocessor.parseFrameToNALU");
    // One operation at a time keeps the units in stream order; two draining side by side could
    // interleave their frames.
    parseFrameToNALUOperationQueue_->setMaxConcurrentOperationCount(1);
    delegateQueue_ = platform::DispatchQueue::create("TCPVideoPreprocessor.video_data_parser_delegagte_queue");
    connectToRemoteVideoProducer();
}

TCPVideoPreprocessor::~TCPVideoPreprocessor() {
    std::lock_guard lock(socketMutex_);
    if (tcpSocket_) {
        tcpSocket_->setDelegate({});
        tcpSocket_->disconnect();
    }
}

bool TCPVideoPreprocessor::connectToRemoteVideoProducer() {
    std::lock_guard lock(socketMutex_);
    if (tcpSocket_) {
        // The delegate goes first: socketDidDisconnect does not check which socket calls it, so a
        // report from the old one would clear the buffer and schedule another connection.
        tcpSocket_->setDelegate({});
        tcpSocket_->disconnect();
    }
    tcpSocket_ = platform::TcpSocket::create(weak_from_this(), delegateQueue_);
    auto box = Quendle::currentQuendle();
    platform::Error error;
    if (!tcpSocket_->connectToHost(box ? box->host().value_or("") : "", Quendle::portForVideoProducer(), -1,
                                   &error)) {
        QLogError("Connect to remote video producer with error: %@", error.localizedDescription());
        return false;
    }
    return true;
}

void TCPVideoPreprocessor::socketDidConnect(platform::TcpSocket& socket, const std::string&, uint16_t) {
    QLogDebug("");
    socket.readData(-1, 0);
}

void TCPVideoPreprocessor::socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long) {
    QLogDebug("Read video len: %lu", static_cast<unsigned long>(data.size()));
    if (!consumeVideoData(data)) {
        socket.disconnect();
        return;
    }
    // Each read asks for the next one only after its bytes were parsed, so videoData_ is not
    // appended to by two reads at once.
    socket.readData(-1, 0);
}

void TCPVideoPreprocessor::socketDidWriteData(platform::TcpSocket& socket, long) {
    QLogInfo("");
    socket.readData(-1, 0);
}

void TCPVideoPreprocessor::socketDidDisconnect(platform::TcpSocket&, const std::optional<platform::Error>& error) {
    QLogError("%@", error ? error->localizedDescription() : std::string("(null)"));
    videoData_.clear();  // a new connection starts at a frame boundary
    std::weak_ptr<TCPVideoPreprocessor> weak = weak_from_this();
    delegateQueue_->after(kReconnectDelay, [weak] {
        if (auto self = weak.lock()) self->connectToRemoteVideoProducer();
    });
}

bool TCPVideoPreprocessor::consumeVideoData(const platform::Data& data) {
    videoData_.insert(videoData_.end(), data.begin(), data.end());
    return parseRawDataToFrame();
}

std::shared_ptr<VideoFrame> TCPVideoPreprocessor::parseNextFrameFromRawData() {
    auto frame = VideoFrame::firstFrameInBuffer(videoData_.data(), videoData_.size());
    if (!frame) return nullptr;
    // The frame must own its bytes, since erase moves the rest of the buffer over them.
    videoData_.erase(videoData_.begin(), videoData_.begin() + frame->length());
    return frame;
}

bool TCPVideoPreprocessor::parseRawDataToFrame() {
    bool queued = false, sound = true;
    while (videoData_.size() >= 4) {
        // A frame's length must hold a unit (5 bytes or more) and stay within the bound.
        const uint32_t length = (uint32_t{videoData_[0]} << 24) | (uint32_t{videoData_[1]} << 16) |
                                (uint32_t{videoData_[2]} << 8) | uint32_t{videoData_[3]};
        // With the minimum at 5, a length of 4 is refused, 16777216 still passes and 16777217 does
        // not. Frames cut earlier in the same call are still delivered.
        if (length < NALU::kMinimumSize || length > kMaximumFrameLength) {
            QLogError("Video frame length %u out of bounds, closing the connection", length);
            videoData_.clear();
            sound = false;
            break;
        }
        auto frame = parseNextFrameFromRawData();
        // The frame is not complete yet; its bytes stay at the front until more arrive.
        if (!frame) break;
        std::lock_guard lock(frameQueueLock_);
        videoFrameQueue_.push_back(std::move(frame));
        queued = true;
    }
    // One draining operation per batch: a frame queued while the last one finishes is never left
    // behind waiting for more bytes.
    if (queued) {
        std::weak_ptr<TCPVideoPreprocessor> weak = weak_from_this();
        parseFrameToNALUOperationQueue_->addOperation([weak] {
            if (auto self = weak.lock()) self->parseFrameToNALU();
        });
    }
    return sound;
}

std::shared_ptr<VideoFrame> TCPVideoPreprocessor::popNextFrame() {
    std::lock_guard lock(frameQueueLock_);
    if (videoFrameQueue_.empty()) return nullptr;
    auto frame = std::move(videoFrameQueue_.front());
    videoFrameQueue_.pop_front();
    return frame;
}

void TCPVideoPreprocessor::parseFrameToNALU() {
    // One operation may also empty the frames of a later batch; that batch's own operation then
    // finds nothing and ends.
    while (auto frame = popNextFrame()) {
        while (auto nalu = frame->nextNALUNoCopy()) deliver(*nalu);
    }
}

}  // namespace quendle
