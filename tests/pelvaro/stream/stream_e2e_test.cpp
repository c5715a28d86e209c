// End to end: the simulated box streams a generated ZVC sequence over a lossy, reordering link;
// every picture reaches the output planes, and what decoder_render_frame draws equals what the
// zvcdec tool decodes from the same stream file.
#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/render/gl_offscreen.h"
#include "pelvaro/render/yuv_renderer.h"
#include "pelvaro/stream/decoder.h"
#include "pelvaro/stream/vdp.h"
#include "sim/stream/StreamSender.h"
#include "tools/zvcenc/Generator.h"
#include "tools/zvcenc/ZvcWriter.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Unsigned arithmetic wraps, so long inputs are fine. Passing the previous result as hash
// continues the run: hashing Y, then U, then V this way equals hashing the three laid end to end.
uint64_t fnv1a(const uint8_t* data, size_t n, uint64_t hash = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

Bytes generateStream(uint64_t seed, int width, int height, int pictures, zvcenc::Content content) {
    zvcenc::SequenceOptions sequence;
    sequence.codedWidth = width;
    sequence.codedHeight = height;
    // Generator and writer live outside the loop, so the pictures form one sequence in one stream,
    // which finish() hands over.
    zvcenc::Generator generator(seed, sequence);
    zvcenc::ZvcWriter writer;
    for (int n = 0; n < pictures; ++n) {
        zvcenc::PictureOptions options;
        options.content = content;
        options.deblockFlag = 1;
        writer.writePicture(generator.next(options));
    }
    return writer.finish();
}

// Decodes the stream with the zvcdec tool and hashes each picture (Y, U, V as zvcdec writes them).
std::vector<uint64_t> referenceHashes(const Bytes& stream, int width, int height) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    const std::string stem = "pelvaro-e2e-" + std::to_string(getpid());
    const auto zvcPath = dir / (stem + ".zvc");
    const auto yuvPath = dir / (stem + ".yuv");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(zvcPath, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                   std::streamsize(stream.size()));
    const std::string command = std::string("'") + testsupport::testPath("ZVCDEC_PATH") + "' '" + zvcPath.string() + "' '" +
                                yuvPath.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(yuvPath, std::ios::binary);
    const Bytes yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(zvcPath);
    std::filesystem::remove(yuvPath);
    EXPECT_EQ(status, 0) << command;
    const size_t pictureBytes = size_t(width) * height * 3 / 2;
    std::vector<uint64_t> hashes;
    // A 320 x 192 picture takes 92,160 bytes. An incomplete last picture is dropped and a missing
    // output file gives no hashes, so callers have to check the count.
    for (size_t at = 0; at + pictureBytes <= yuv.size(); at += pictureBytes) {
        hashes.push_back(fnv1a(yuv.data() + at, pictureBytes));
    }
    return hashes;
}

// Hands each picture to the test thread and holds the decoder until it has been drawn.
struct FrameGate {
    // Guards the fields below, which the listener and the test thread share; a change to them is
    // followed by a notify on changed.
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t ready = 0;
    uint32_t drawn = 0;
    uint32_t hold = 0;   // pictures up to this one wait for their draw
    bool done = false;

    static void listener(void* self, uint32_t pictures) {
        auto* gate = static_cast<FrameGate*>(self);
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->ready = pictures;
        gate->changed.notify_all();
        // With hold at 12, picture 3 waits until drawn reaches 3; with hold at 0 no picture waits,
        // as numbering starts at 1.
        if (pictures > gate->hold) return;
        // The wait gives up the mutex, so the test thread can record its draw. The 10 s limit
        // keeps a test that stopped drawing from blocking the decoder for good.
        gate->changed.wait_for(lock, 10s, [&] { return gate->done || gate->drawn >= pictures; });
    }
};

FrameGate g_gate;

class StreamEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(gl_offscreen_open(&gl, 64, 36), 0);
        // hold is not reset here: each test sets its own value before it opens the decoder.
        g_gate.ready = g_gate.drawn = 0;
        g_gate.done = false;
        decoder_set_frame_listener(&FrameGate::listener, &g_gate);
        decoder_set_stream_port(0);
        pelvaro_set_log_hook(&StreamEndToEnd::hook, this);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_gate.mutex);
            // Set before decoder_close so that a decoder thread held in the listener is let go
            // first, rather than sitting out its 10 s.
            g_gate.done = true;
        }
        g_gate.changed.notify_all();
        decoder_close();
        vdp_set_ack_port(0);
        decoder_set_frame_listener(nullptr, nullptr);
        // The hook points at this fixture, so it is removed before the fixture is destroyed, but
        // after the close, whose messages still land in log.
        pelvaro_set_log_hook(nullptr, nullptr);
        gl_offscreen_close(&gl);
    }

    // Opens the decoder, waits for its kernel-chosen port, and links a sender to it. The checks
    // are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<sim::StreamSender> openAndLink(sim::StreamSender::Options options, int debug) {
        EXPECT_EQ(decoder_open(debug), 0);
        const auto deadline = Clock::now() + 3s;
        while (vdp_local_port() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        options.phonePort = vdp_local_port();
        options.ackPort = 0;
        auto sender = std::make_unique<sim::StreamSender>(options);
        EXPECT_TRUE(sender->open());
        // The sender's ACK port is also chosen by the kernel, so it is known only after open() and
        // must be passed on before the link-up, which waits for an acknowledgement.
        vdp_set_ack_port(sender->ackPort());
        EXPECT_TRUE(sender->linkUp(3000));
        return sender;
    }

    static void hook(void* self, const char* text) {
        auto* test = static_cast<StreamEndToEnd*>(self);
        std::lock_guard<std::mutex> lock(test->logMutex);
        test->log += text;
    }

    gl_offscreen gl;
    std::mutex logMutex;
    std::string log;
};

TEST_F(StreamEndToEnd, LossyReorderedStreamDrawsEveryPictureAsZvcdecDecodesIt) {
    const int width = 320, height = 192, pictures = 12;
    const Bytes stream = generateStream(11, width, height, pictures, zvcenc::Content::Mixed);
    const std::vector<uint64_t> reference = referenceHashes(stream, width, height);
    ASSERT_EQ(reference.size(), size_t(pictures));

    // Makes the decoder pause after each of the 12 pictures, so none is replaced before it has
    // been drawn and hashed.
    g_gate.hold = pictures;
    sim::StreamSender::Options options;
    options.loss = 0.05;
    options.reorder = 0.05;
    options.seed = 5;
    auto sender = openAndLink(options, 1);
    Bytes padded = stream;
    padded.resize(stream.size() + 512, 0);   // the decoder reads ahead of the last picture's end
    sender->queueVideo(padded);

    std::vector<uint64_t> drawn;
    const auto deadline = Clock::now() + 40s;
    while (drawn.size() < size_t(pictures) && Clock::now() < deadline) {
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        // Waking every 100 ms lets the loop check its deadline even when no picture comes.
        if (!g_gate.changed.wait_for(lock, 100ms, [] { return g_gate.ready > g_gate.drawn; })) continue;
        const uint32_t picture = g_gate.ready;
        // Drawing and hashing need no lock: the decoder stays in the listener until drawn reaches
        // this picture, so the planes hold still.
        lock.unlock();
        ASSERT_EQ(picture, drawn.size() + 1) << "no picture is skipped";
        decoder_render_frame();
        const yuv_render_frame* frame = yuv_renderer_frame();
        ASSERT_EQ(frame->widths[0], width);
        ASSERT_EQ(frame->heights[0], height);
        // Has to equal fnv1a's default start value, because the reference hashes begin from that.
        uint64_t hash = 1469598103934665603ull;
        for (int p = 0; p < 3; ++p) hash = fnv1a(frame->planes[p], size_t(frame->widths[p]) * frame->heights[p], hash);
        drawn.push_back(hash);
        lock.lock();
        // Raised only after hashing, since this is what lets the decoder go on to the next
        // picture.
        g_gate.drawn = picture;
        g_gate.changed.notify_all();
    }
    ASSERT_EQ(drawn.size(), size_t(pictures)) << "every picture arrives";
    for (int i = 0; i < pictures; ++i) EXPECT_EQ(drawn[i], reference[i]) << "picture " << i;

    // Shows that the link really dropped and held back packets; otherwise matching pictures would
    // say nothing about recovery.
    int drops = 0, holds = 0;
    for (const auto& t : sender->transmissions()) {
        drops += t.fate == sim::PacketFate::Drop;
        holds += t.fate == sim::PacketFate::Hold;
    }
    EXPECT_GT(drops, 0);
    EXPECT_GT(holds, 0);

    // The padding is the stream's end, not one more picture with damage in it.
    const auto ended = [this] {
        std::lock_guard<std::mutex> lock(logMutex);
        return log.find("End of video stream.") != std::string::npos;
    };
    const auto endDeadline = Clock::now() + 10s;
    while (!ended() && Clock::now() < endDeadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended());
    // Taken after the last call to ended(), which locks the same non-recursive mutex. It is held
    // here because the failure message prints the log too.
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_EQ(log.find("ZVC picture"), std::string::npos) << log;
}

TEST_F(StreamEndToEnd, PicturesLargerThanTheOutputPlanesAreSkipped) {
    // 1920 x 1088 decodes, but its 2,088,960 luma samples do not fit the 1,036,800-byte plane.
    const Bytes stream = generateStream(3, 1920, 1088, 2, zvcenc::Content::Static);
    // Nothing is drawn while these pictures are decoded, so the listener must not wait.
    g_gate.hold = 0;
    auto sender = openAndLink({}, 1);
    Bytes padded = stream;
    padded.resize(stream.size() + 512, 0);
    sender->queueVideo(padded);
    const auto deadline = Clock::now() + 30s;
    auto skipped = [this] {
        std::lock_guard<std::mutex> lock(logMutex);
        size_t n = 0;
        for (size_t at = log.find("does not fit"); at != std::string::npos; at = log.find("does not fit", at + 1)) ++n;
        return n;
    };
    while (skipped() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // One message for each of the two pictures: the first refusal does not stop the decoder from
    // going on to the second.
    EXPECT_EQ(skipped(), 2u);
    EXPECT_EQ(decoder_picture_count(), 0u);
    decoder_render_frame();
    // A width of 1920 here would mean that a refused picture had still changed the frame's sizes.
    EXPECT_EQ(yuv_renderer_frame()->widths[0], 640) << "the initial planes are still what is drawn";
}

} // namespace
