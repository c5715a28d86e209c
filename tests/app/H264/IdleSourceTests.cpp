// The idle video sources: the TCP source's frame cutter (split, joined, bad lengths) and its run
// against the producer's TCP frames, and the file source delivering every unit, the last one too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Libraries/VPU/LocalESStreamVideoProcessor.h"
#include "app/Libraries/VPU/TCPVideoPreprocessor.h"
#include "tests/app/H264/ReceiverTestSupport.h"

namespace quendle::testing {
namespace {

using platform::Data;

// A length-prefixed frame of units given with their start codes.
Data frameOf(const std::vector<Data>& units) {
    Data frame(4, 0);
    for (size_t i = 0; i < units.size(); ++i) frame.insert(frame.end(), units[i].begin() + (i ? 0 : 4), units[i].end());
    const auto n = static_cast<uint32_t>(frame.size());
    for (int k = 0; k < 4; ++k) frame[static_cast<size_t>(k)] = static_cast<uint8_t>(n >> (24 - 8 * k));
    return frame;
}

struct TCPSourceTest : ReceiverFixture {
    std::shared_ptr<TCPVideoPreprocessor> source;
    void SetUp() override {
        ReceiverFixture::SetUp();
        producer->setScript(refusingBox());  // the cutter is fed by hand
        source = TCPVideoPreprocessor::create();
        source->setDelegate(delegate);
    }
    void TearDown() override {
        source->setDelegate({});
        source.reset();
        ReceiverFixture::TearDown();
    }
    // Reads in a row on the source's queue (where a refused connection's end also clears the
    // bytes held: one block keeps that out of the middle); what each read answered.
    std::vector<bool> feed(const std::vector<Data>& reads) {
        std::vector<bool> sound;
        source->delegateQueue()->sync([&] {
            for (const auto& bytes : reads) sound.push_back(source->consumeVideoData(bytes));
        });
        source->waitUntilDelivered();
        return sound;
    }
    std::vector<long> types() {
        std::vector<long> t;
        for (const auto& u : delegate->units()) t.push_back(u.type);
        return t;
    }
};

TEST_F(TCPSourceTest, FramesSplitAcrossReadsOrTwoInOneAreDeliveredInOrder) {
    const Data a = frameOf({{0, 0, 0, 1, 0x67, 1, 2}, {0, 0, 0, 1, 0x68, 3}, {0, 0, 0, 1, 0x65, 4, 5}});
    const Data b = frameOf({{0, 0, 0, 1, 0x41, 6}});
    Data rest(a.begin() + 9, a.end());
    rest.insert(rest.end(), b.begin(), b.end());
    rest.insert(rest.end(), b.begin(), b.end());
    // Not even the length yet; a frame longer than the bytes; the rest with two more frames.
    source->delegateQueue()->sync([&] {
        EXPECT_TRUE(source->consumeVideoData(Data(a.begin(), a.begin() + 3)));
        EXPECT_TRUE(source->consumeVideoData(Data(a.begin() + 3, a.begin() + 9)));
        source->waitUntilDelivered();
        EXPECT_TRUE(delegate->units().empty()) << "a frame longer than the bytes waits";
        EXPECT_TRUE(source->consumeVideoData(rest));
    });
    source->waitUntilDelivered();
    EXPECT_EQ(types(), (std::vector<long>{7, 8, 5, 1, 1}));
}

TEST_F(TCPSourceTest, LengthsThatHoldNoUnitOrTooMuchCloseTheConnection) {
    for (uint32_t length : {0u, 4u, TCPVideoPreprocessor::kMaximumFrameLength + 1}) {
        SCOPED_TRACE(length);
        Data bytes;
        appendBE32(bytes, length);
        bytes.insert(bytes.end(), {0x41, 1, 2, 3});
        // The bad bytes are gone: a good frame after them is cut from the start.
        EXPECT_EQ(feed({bytes, frameOf({{0, 0, 0, 1, 0x41, 9}})}), (std::vector<bool>{false, true}));
    }
    EXPECT_EQ(delegate->units().size(), 3u);
}

TEST_F(TCPSourceTest, TheProducersTCPFramesArriveAsUnits) {
    source->setDelegate({});
    source.reset();
    producer->stop();
    sim::VideoProducerOptions options;
    options.tcpFrames = true;
    startProducer(options);
    // The source connects as it is made, before it has a delegate: a box that streamed at once
    // could hand the first picture (the parameter sets among it) to nobody. Silent until then.
    producer->setScript(silentBox());
    source = TCPVideoPreprocessor::create();
    source->setDelegate(delegate);
    ASSERT_TRUE(env.runUntil([&] { return producer->connectionsAccepted() == 1; }));
    producer->setScript({});
    env.advance(1.0 / 30 * 3 + 1e-6);
    ASSERT_TRUE(env.runUntil([&] { return delegate->units().size() >= 5; }));
    source->waitUntilDelivered();
    const auto t = types();
    EXPECT_EQ(std::vector<long>(t.begin(), t.begin() + 4), (std::vector<long>{7, 8, 6, 5}));
}

TEST(LocalESStreamSource, DeliversEveryUnitTheLastOneIncluded) {
    platform::testing::TestEnvironment env;
    const auto& stream = testStream();
    const auto path = std::filesystem::temp_directory_path() / ("h264-file-" + std::to_string(::getpid()) + ".264");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                static_cast<std::streamsize>(stream.size()));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto source = LocalESStreamVideoProcessor::initWithFilePath(path.string());
    source->setDelegate(delegate);
    source->startprocess();
    source->waitUntilFinished();
    const auto units = unitsOf(stream);
    ASSERT_EQ(delegate->units().size(), units.size());
    EXPECT_EQ(delegate->units().back().size, static_cast<int64_t>(units.back().size()));
    std::filesystem::remove(path);
}

// Units of a file around the read buffer's size. A unit is cut at the next start code, which must
// fit in the buffer beside it; the file's last unit needs none, so it may fill the buffer exactly.
// A unit that does not fit ends the stream: nothing after it is delivered.
TEST(LocalESStreamSource, AUnitLargerThanTheBufferEndsTheStream) {
    platform::testing::TestEnvironment env;
    constexpr size_t cap = LocalESStreamVideoProcessor::kBufferCapacity;
    auto unit = [](size_t size, uint8_t header) {
        Data u(size, 0xAA);
        u[0] = u[1] = u[2] = 0;
        u[3] = 1;
        u[4] = header;
        return u;
    };
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        std::vector<int64_t> delivered;
    };
    const Case cases[] = {
        {"buffer-sized unit last", {100, cap}, {100, static_cast<int64_t>(cap)}},
        {"unit and next start code fill the buffer", {100, cap - 4, 50}, {100, static_cast<int64_t>(cap - 4), 50}},
        {"next start code cut by the buffer's end", {100, cap - 3, 50}, {100}},
        {"one byte over, last", {100, cap + 1}, {100}},
        {"one byte over, inside", {100, cap + 1, 50, 60}, {100}},
        {"first unit too large", {2 * cap, 50}, {}},
    };
    const auto path = std::filesystem::temp_directory_path() / ("h264-big-" + std::to_string(::getpid()) + ".264");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(path, std::ios::binary);
            for (size_t i = 0; i < c.sizes.size(); ++i) {
                const auto u = unit(c.sizes[i], i % 2 ? 0x41 : 0x65);
                out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
            }
        }
        auto delegate = std::make_shared<RecordingDelegate>();
        auto source = LocalESStreamVideoProcessor::initWithFilePath(path.string());
        source->setDelegate(delegate);
        source->startprocess();
        source->waitUntilFinished();
        std::vector<int64_t> sizes;
        for (const auto& u : delegate->units()) sizes.push_back(u.size);
        EXPECT_EQ(sizes, c.delivered);
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quendle::testing
