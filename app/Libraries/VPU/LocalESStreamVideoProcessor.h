// LocalESStreamVideoProcessor: a video source that no page creates. It reads an H.264 elementary
// stream (Annex-B, 4-byte start codes) from a file and delivers its units one by one on its own
// operation queue, the last unit of the file included. A unit larger than the read buffer
// (512 KiB) ends the stream.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Libraries/VPU/BaseVideoPreprocessor.h"
#include "platform/runtime/OperationQueue.h"

namespace quendle {

class LocalESStreamVideoProcessor : public BaseVideoPreprocessor,
                                    public std::enable_shared_from_this<LocalESStreamVideoProcessor> {
public:
    static constexpr size_t kBufferCapacity = 0x80000;

    static std::shared_ptr<LocalESStreamVideoProcessor> initWithFilePath(std::string path);

    // Reads the file on the operation queue and delivers every unit; returns at once.
    void startprocess();
    bool open();
    void close();
    std::optional<NALU> nextPacket();

    void waitUntilFinished() const { operationQueue_->waitUntilAllOperationsAreFinished(); }
    const std::string& filePath() const { return filePath_; }

private:
    explicit LocalESStreamVideoProcessor(std::string path);

    std::string filePath_;
    std::ifstream fileStream_;
    std::vector<uint8_t> buffer_;
    size_t bufferSize_ = 0;
    size_t bufferCap_ = kBufferCapacity;
    bool endOfFile_ = false;
    std::shared_ptr<platform::OperationQueue> operationQueue_;
};

}  // namespace quendle
