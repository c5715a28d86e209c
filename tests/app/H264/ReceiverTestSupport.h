// The receiver's test bench: the video producer of a simulated box on 127.0.0.1, the current box
// model pointed at it, and a delegate that records what the receiver hands over.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/VPU/UDPVideoReceiver.h"
#include "app/Models/Application/Quendle.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/box/VideoProducer.h"
#include "tests/app/H264/H264TestSupport.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle::testing {

// Producer scripts: a box that sends no picture, and one whose control port accepts nothing.
inline sim::VideoScript silentBox() {
    sim::VideoScript script;
    script.stallAfter = 0;
    return script;
}
inline sim::VideoScript refusingBox() {
    sim::VideoScript script;
    script.refuseControl = true;
    return script;
}

class RecordingDelegate : public BaseVideoPreprocessorDelegate {
public:
    struct Unit {
        long type;
        int64_t size;
        uint32_t videoSequence;
        bool onDelegateQueue;
    };
    void videoPreprocessor(BaseVideoPreprocessor& source, const NALU& nalu) override {
        auto* receiver = dynamic_cast<UDPVideoReceiver*>(&source);
        std::lock_guard lock(mutex_);
        units_.push_back({nalu.naluType(), nalu.size(), receiver ? receiver->lastVideoSeqence() : 0,
                          receiver && receiver->delegateQueue()->isCurrent()});
        if (onUnit) onUnit(source, nalu);
    }
    void someFrameLostForVideoPreprocessor(BaseVideoPreprocessor&) override {
        std::lock_guard lock(mutex_);
        ++losses_;
    }
    std::vector<Unit> units() const {
        std::lock_guard lock(mutex_);
        return units_;
    }
    std::vector<uint32_t> sequences() const {
        std::vector<uint32_t> s;
        for (const auto& u : units()) s.push_back(u.videoSequence);
        return s;
    }
    size_t losses() const {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        units_.clear();
        losses_ = 0;
    }
    std::function<void(BaseVideoPreprocessor&, const NALU&)> onUnit;

private:
    mutable std::mutex mutex_;
    std::vector<Unit> units_;
    size_t losses_ = 0;
};

struct ReceiverFixture : ::testing::Test {
    platform::testing::TestEnvironment env;
    LogLines log;
    std::shared_ptr<sim::BoxContext> box = std::make_shared<sim::BoxContext>(loopbackProfile());
    std::shared_ptr<sim::VideoProducer> producer;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<UDPVideoReceiver> receiver;

    void startProducer(sim::VideoProducerOptions options = {}) {
        options.controlPort = 0;
        options.heartbeatPort = 0;
        if (options.stream.empty()) options.stream = testStream();
        producer = sim::VideoProducer::create(std::move(options));
        platform::Error error;
        ASSERT_TRUE(producer->start(box, &error)) << error.localizedDescription();
        AppSettings::setOverride(AppSettings::Key::VideoProducerPort,
                                 platform::Value(static_cast<int64_t>(producer->controlPort())));
        AppSettings::setOverride(AppSettings::Key::VideoHeartbeatPort,
                                 platform::Value(static_cast<int64_t>(producer->heartbeatPort())));
    }
    // Every test talks to a producer of its own (ephemeral ports): nothing reaches a box that
    // another program serves on the default ports.
    void SetUp() override {
        Quendle::setCurrentQuendle(makeQuendle("127.0.0.1", 1));
        startProducer();
        producer->setScript(silentBox());  // silent until a test lets it stream
    }
    void TearDown() override {
        if (receiver) receiver->setDelegate({});
        receiver.reset();
        if (producer) producer->stop();
        env.runPending();
        Quendle::setCurrentQuendle(nullptr);
        AppSettings::clearOverrides();
    }
    void makeReceiver() {
        receiver = UDPVideoReceiver::create();
        receiver->setDelegate(delegate);
    }
    // Lets the receiver's queues finish what they hold, without moving time.
    void drain() {
        env.runPending();
        receiver->delegateQueue()->sync([] {});
        receiver->socketQueue()->sync([] {});
        env.runPending();
    }
    size_t restarts() const { return producer->countControl(4); }
    size_t tcpHeartbeats() const { return producer->countControl(2); }
};

// A datagram: the 40-byte header and a payload.
inline platform::Data datagram(uint32_t id, uint32_t videoSequence, const platform::Data& payload,
                               uint32_t acknowledge = 0, std::optional<uint32_t> totalLength = std::nullopt) {
    platform::Data d;
    for (uint32_t word : {id, totalLength.value_or(static_cast<uint32_t>(40 + payload.size())), acknowledge})
        appendBE32(d, word);
    d.resize(32, 0);
    appendBE32(d, videoSequence);
    appendBE32(d, 0);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

}  // namespace quendle::testing
