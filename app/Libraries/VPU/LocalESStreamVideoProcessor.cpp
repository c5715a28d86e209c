#include "app/Libraries/VPU/LocalESStreamVideoProcessor.h"

#include <cstring>

#include "app/Libraries/H264Decoder/VideoFrame.h"

namespace quendle {

LocalESStreamVideoProcessor::LocalESStreamVideoProcessor(std::string path)
    : filePath_(std::move(path)), operationQueue_(platform::OperationQueue::create("LocalESStreamVideoProcessor")) {
    operationQueue_->setMaxConcurrentOperationCount(1);
}

std::shared_ptr<LocalESStreamVideoProcessor> LocalESStreamVideoProcessor::initWithFilePath(std::string path) {
    return std::shared_ptr<LocalESStreamVideoProcessor>(new LocalESStreamVideoProcessor(std::move(path)));
}

void LocalESStreamVideoProcessor::startprocess() {
    // The operation holds the source until the file is exhausted.
    operationQueue_->addOperation([self = shared_from_this()] {
        if (!self->open()) return;
        while (auto nalu = self->nextPacket()) self->deliver(*nalu);
        self->close();
    });
}

bool LocalESStreamVideoProcessor::open() {
    buffer_.assign(bufferCap_, 0);
    bufferSize_ = 0;
    endOfFile_ = false;
    fileStream_.open(filePath_, std::ios::binary);
    return fileStream_.is_open();
}

void LocalESStreamVideoProcessor::close() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferSize_ = 0;
    fileStream_.close();
}

std::optional<NALU> LocalESStreamVideoProcessor::nextPacket() {
    if (bufferSize_ < bufferCap_ && !endOfFile_) {
        fileStream_.read(reinterpret_cast<char*>(buffer_.data() + bufferSize_),
                         static_cast<std::streamsize>(bufferCap_ - bufferSize_));
        bufferSize_ += static_cast<size_t>(fileStream_.gcount());
        // A read that fills the buffer exactly leaves the end unseen: look one byte ahead, or a
        // last unit as large as the buffer would be taken for one that does not fit.
        if (fileStream_) fileStream_.peek();  // sets eof when nothing follows
        if (fileStream_.eof() || !fileStream_) endOfFile_ = true;
    }
    const uint8_t* bytes = buffer_.data();
    if (bufferSize_ < NALU::kMinimumSize || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1)
        return std::nullopt;
    size_t end = findStartCode(bytes, 1, bufferSize_);
    if (end == bufferSize_ && !endOfFile_) return std::nullopt;  // a unit larger than the buffer
    // At the end of the file the last unit runs to the last byte.
    auto unit = NALU::initWithBuffer(bytes, static_cast<int64_t>(end));
    std::memmove(buffer_.data(), buffer_.data() + end, bufferSize_ - end);
    bufferSize_ -= end;
    return unit;
}

}  // namespace quendle
