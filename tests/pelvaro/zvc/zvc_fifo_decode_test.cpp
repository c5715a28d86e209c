// The decoder on its FIFO, as the stream's decoder thread runs it: pictures arrive in units from
// another thread, and termination ends a decode that waits for bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "tests/pelvaro/zvc/zvc_stream_writer.h"

namespace {

using zvctest::decodeAll;

std::vector<std::vector<uint8_t>> memoryPictures(const std::vector<uint8_t>& stream) {
    zvc_decoder dec;
    EXPECT_EQ(zvc_decoder_open_memory(&dec, stream.data(), stream.size()), 0);
    auto pictures = decodeAll(&dec, 4);
    EXPECT_EQ(dec.picture_errors, 0);
    EXPECT_EQ(dec.status, ZVC_STATUS_END);
    zvc_decoder_close(&dec);
    return pictures;
}

TEST(ZvcFifoDecode, UnitsThroughTheFifoDecodeLikeMemory) {
    std::vector<uint8_t> stream = zvctest::mixedStream();
    const std::vector<std::vector<uint8_t>> expected = memoryPictures(stream);
    ASSERT_EQ(expected.size(), 3u);

    // The refill points keep 128 bytes of look-ahead, so the sender's next bytes finish a picture.
    stream.resize(stream.size() + 256, 0);
    zvc_decoder dec;
    ASSERT_EQ(bs_fifo_open(&dec.fifo, 16384), 0);
    ASSERT_EQ(zvc_decoder_open(&dec), 0);
    std::thread sender([&] {
        std::mt19937 rng(1);
        size_t pos = 0;
        while (pos < stream.size()) {
            const int32_t n = std::min<int32_t>(4 * (1 + static_cast<int32_t>(rng() % 500)),
                                                static_cast<int32_t>(stream.size() - pos));
            while (bs_fifo_wait_space(&dec.fifo, 2048) != 1) {
            }
            ASSERT_EQ(bs_fifo_write(&dec.fifo, stream.data() + pos, n), n);
            pos += static_cast<size_t>(n);
        }
    });
    const auto got = decodeAll(&dec, 3);
    sender.join();
    EXPECT_EQ(got, expected);
    zvc_decoder_close(&dec);
    bs_fifo_close(&dec.fifo);
}

// A sender pads the stream's end so that the last picture completes. The decoder takes those zero
// bytes for the end of the stream: it returns at once, with no damaged picture logged, instead of
// parsing them as one more picture and waiting for its missing bits.
TEST(ZvcFifoDecode, PaddingAfterTheLastPictureEndsTheStreamWithoutAWait) {
    std::vector<uint8_t> stream = zvctest::mixedStream();
    const std::vector<std::vector<uint8_t>> expected = memoryPictures(stream);
    stream.resize(stream.size() + 512, 0);
    zvctest::LogCapture log;
    zvc_decoder dec;
    ASSERT_EQ(bs_fifo_open(&dec.fifo, 16384), 0);
    ASSERT_EQ(zvc_decoder_open(&dec), 0);
    const int32_t n = static_cast<int32_t>(stream.size());
    ASSERT_EQ(bs_fifo_write(&dec.fifo, stream.data(), n), n);
    EXPECT_EQ(decodeAll(&dec, 4), expected);
    EXPECT_EQ(dec.status, ZVC_STATUS_END);
    EXPECT_EQ(log.text().find("ZVC picture"), std::string::npos) << log.text();
    zvc_decoder_close(&dec);
    bs_fifo_close(&dec.fifo);
}

// The one real wait here: the sender stops in the middle of a picture; terminating the decoder
// from another thread ends the decode with -1 within about a second.
TEST(ZvcFifoDecode, TerminationMidPictureReturnsWithinAboutOneSecond) {
    const std::vector<uint8_t> stream = zvctest::mixedStream();
    zvc_decoder dec;
    ASSERT_EQ(bs_fifo_open(&dec.fifo, 16384), 0);
    ASSERT_EQ(zvc_decoder_open(&dec), 0);
    ASSERT_EQ(bs_fifo_write(&dec.fifo, stream.data(), 400), 400);  // part of the first picture

    std::atomic<int32_t> result{99};
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        int32_t widths[3], heights[3];
        result = zvc_decode_frame(&dec, widths, heights);
        done = true;
    });
    // Wait until the decoder has taken everything and blocks waiting for more.
    for (;;) {
        pthread_mutex_lock(&dec.fifo.lock);
        const bool waiting = dec.fifo.data_threshold != 0;
        pthread_mutex_unlock(&dec.fifo.lock);
        if (waiting) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(bs_fifo_wait_data(&dec.fifo, 0), 0);
    EXPECT_FALSE(done.load());
    const auto start = std::chrono::steady_clock::now();
    zvc_decoder_terminate(&dec);
    decoder.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(dec.status, ZVC_STATUS_TERMINATED);
    EXPECT_LT(seconds, 2.5);
    int32_t widths[3], heights[3];
    EXPECT_EQ(zvc_decode_frame(&dec, widths, heights), -1);
    zvc_decoder_close(&dec);
    bs_fifo_close(&dec.fifo);
}

}  // namespace
