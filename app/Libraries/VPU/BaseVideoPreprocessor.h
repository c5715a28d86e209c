// BaseVideoPreprocessor: the base of every video source. A source hands H.264 NAL units one at a
// time to its delegate and tells it when frames were lost.
//
// A unit may borrow the source's current datagram: its bytes are valid only during the call, and
// the delegate copies what it keeps. The delegate is held weakly.
#pragma once

#include <memory>
#include <mutex>

#include "app/Libraries/H264Decoder/NALU.h"

namespace quendle {

class BaseVideoPreprocessor;

class BaseVideoPreprocessorDelegate {
public:
    virtual ~BaseVideoPreprocessorDelegate() = default;
    virtual void videoPreprocessor(BaseVideoPreprocessor& /*source*/, const NALU& /*nalu*/) {}
    virtual void someFrameLostForVideoPreprocessor(BaseVideoPreprocessor& /*source*/) {}
};

class BaseVideoPreprocessor {
public:
    virtual ~BaseVideoPreprocessor() = default;

    std::shared_ptr<BaseVideoPreprocessorDelegate> delegate() const {
        std::lock_guard lock(delegateMutex_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<BaseVideoPreprocessorDelegate> delegate) {
        std::lock_guard lock(delegateMutex_);
        delegate_ = std::move(delegate);
    }

protected:
    // Hands one unit to the delegate, if there is one.
    void deliver(const NALU& nalu) {
        if (auto d = delegate()) d->videoPreprocessor(*this, nalu);
    }

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<BaseVideoPreprocessorDelegate> delegate_;
};

}  // namespace quendle
