#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/render/gl_offscreen.h"
#include "pelvaro/stream/decoder.h"
#include "pelvaro/stream/vdp.h"
#include "sim/stream/StreamSender.h"
#include "tests/support/ReservedPort.h"

#include <GLES2/gl2.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int threadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// The thread count once it holds still: a thread that was just joined can still be listed for a
// moment while the kernel finishes its exit (longer on a loaded machine).
int settledThreadCount() {
    const auto deadline = Clock::now() + 2s;
    for (int n = threadCount();;) {
        std::this_thread::sleep_for(20ms);
        const int again = threadCount();
        if (again == n || Clock::now() > deadline) return again;
        n = again;
    }
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(gl_offscreen_open(&gl, 32, 18), 0);
        decoder_set_stream_port(0);
        pelvaro_set_log_hook(&DecoderTest::hook, this);
    }
    void TearDown() override {
        decoder_close();
        pelvaro_set_log_hook(nullptr, nullptr);
        gl_offscreen_close(&gl);
    }

    // Fills the surface with red, renders a frame, and tells whether anything was drawn.
    bool renderDraws(uint8_t* firstPixel = nullptr) {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        decoder_render_frame();
        std::vector<uint8_t> rgba(32 * 18 * 4);
        gl_offscreen_read_rgba(&gl, rgba.data());
        if (firstPixel) std::copy(rgba.begin(), rgba.begin() + 4, firstPixel);
        return !(rgba[0] == 255 && rgba[1] == 0 && rgba[2] == 0);
    }

    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    static void hook(void* self, const char* text) {
        auto* test = static_cast<DecoderTest*>(self);
        std::lock_guard<std::mutex> lock(test->logMutex);
        test->log += text;
    }

    gl_offscreen gl;
    std::mutex logMutex;
    std::string log;
};

TEST_F(DecoderTest, RenderDrawsOnlyWhileOpenAndStartsWithBlack) {
    EXPECT_FALSE(renderDraws()) << "before decoder_open";
    ASSERT_EQ(decoder_open(0), 0);
    uint8_t pixel[4];
    EXPECT_TRUE(renderDraws(pixel));
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0) << "the initial planes show black";
    EXPECT_EQ(decoder_close(), 0);
    EXPECT_FALSE(renderDraws()) << "after decoder_close";
    EXPECT_EQ(decoder_close(), 0) << "a second close is harmless";
}

TEST_F(DecoderTest, OpenTwiceStartsOneSetOfThreads) {
    decoder_open(0);
    decoder_close();   // lets the GL driver start whatever threads it keeps
    const int before = settledThreadCount();
    ASSERT_EQ(decoder_open(1), 0);
    const int afterFirst = threadCount();
    EXPECT_EQ(afterFirst, before + 2) << "bitstream and decoder threads";
    EXPECT_EQ(decoder_open(1), 0);
    EXPECT_EQ(threadCount(), afterFirst);
    EXPECT_EQ(count("decoder already open\n"), 1);
    EXPECT_EQ(count("Create threads.\n"), 1);
    EXPECT_TRUE(renderDraws()) << "the renderer was set up again and draws";
}

TEST_F(DecoderTest, CloseWhileWaitingForTheHelloIsQuick) {
    ASSERT_EQ(decoder_open(0), 0);
    const auto deadline = Clock::now() + 2s;
    while (vdp_local_port() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    EXPECT_EQ(decoder_close(), 0);
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST_F(DecoderTest, CloseRightAfterOpenIsNotLost) {
    // The stop request may reach the link before its link-up has begun.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(decoder_open(0), 0);
        const auto start = Clock::now();
        EXPECT_EQ(decoder_close(), 0);
        EXPECT_LT(Clock::now() - start, 1500ms);
    }
}

TEST_F(DecoderTest, FailedLinkUpIsRetriedOnceASecond) {
    // The stream port stays put across link-up attempts, and the sender beside it must not be
    // given it meanwhile.
    const testsupport::ReservedUdpPort reserved, another;
    const int port = reserved.port();
    decoder_set_stream_port(port);
    sim::StreamSender::Options wrong;
    wrong.phonePort = port;
    wrong.ackPort = 0;
    wrong.version[1] = 2;   // 1.2.x: refused
    sim::StreamSender refused(wrong);
    ASSERT_TRUE(refused.open());
    ASSERT_EQ(decoder_open(0), 0);
    EXPECT_FALSE(refused.linkUp(2500));
    const int attempts = count("Start!\n");
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 4) << "one attempt a second, not a spin";
    EXPECT_GE(count("IS NOT MATCH"), 2);
    // A port set while the library is open waits for the next decoder_open: the retries stay on
    // the port they began with.
    decoder_set_stream_port(another.port());

    sim::StreamSender::Options good = wrong;
    good.version[1] = 1;
    sim::StreamSender sender(good);
    ASSERT_TRUE(sender.open());
    vdp_set_ack_port(sender.ackPort());
    EXPECT_TRUE(sender.linkUp(3000)) << "a later attempt links up";
    decoder_close();
    vdp_set_ack_port(0);
}

} // namespace
