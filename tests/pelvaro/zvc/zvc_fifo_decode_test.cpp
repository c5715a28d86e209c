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

using zvctest::BitWriter;
using zvctest::Block;
using zvctest::Header;
using zvctest::Mb;

// Three pictures with intra and inter macroblocks, coefficients and deblocking.
std::vector<uint8_t> mixedStream() {
    std::mt19937 rng(9);
    BitWriter w;
    Header h;
    h.deblock = 1;
    for (int picture = 0; picture < 3; ++picture) {
        if (picture == 0) writeFirstHeader(w, 128, 64, h);
        else writeLaterHeader(w, 128, h, picture * 20);
        for (int g = 0; g < 8; ++g) {
            std::array<Mb, 4> mbs;
            for (Mb& mb : mbs) {
                mb.type = picture == 0 || rng() % 4 == 0 ? 1 : 0;
                mb.qp = 20 + static_cast<int>(rng() % 16);
                mb.mvd[0] = static_cast<int>(rng() % 9) - 4;
                mb.mvd[1] = static_cast<int>(rng() % 9) - 4;
                const int n = mb.type == 1 ? 8 : 16;
                if (mb.type == 1) mb.modes.assign(8, -1);
                mb.luma.assign(n, Block{});
                for (Block& b : mb.luma)
                    if (rng() % 3 == 0) b[rng() % 16] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
                for (Block& b : mb.chroma)
                    if (rng() % 3 == 0) b[rng() % 16] = static_cast<int16_t>(static_cast<int>(rng() % 11) - 5);
            }
            zvctest::writeGroup(w, mbs, false);
        }
    }
    return w.finish();
}

std::vector<std::vector<uint8_t>> decodeAll(zvc_decoder* dec, int pictures) {
    std::vector<std::vector<uint8_t>> out;
    int32_t widths[3], heights[3];
    for (int i = 0; i < pictures; ++i) {
        if (zvc_decode_frame(dec, widths, heights) < 0) break;
        std::vector<uint8_t> picture;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < heights[p]; ++y)
                picture.insert(picture.end(), dec->planes[p] + y * dec->strides[p],
                               dec->planes[p] + y * dec->strides[p] + widths[p]);
        out.push_back(std::move(picture));
    }
    return out;
}

TEST(ZvcFifoDecode, UnitsThroughTheFifoDecodeLikeMemory) {
    std::vector<uint8_t> stream = mixedStream();
    std::vector<std::vector<uint8_t>> expected;
    {
        zvc_decoder dec;
        ASSERT_EQ(zvc_decoder_open_memory(&dec, stream.data(), stream.size()), 0);
        expected = decodeAll(&dec, 3);
        EXPECT_EQ(dec.picture_errors, 0);
        zvc_decoder_close(&dec);
    }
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

// The one real wait here: the sender stops in the middle of a picture; terminating the decoder
// from another thread ends the decode with -1 within about a second.
TEST(ZvcFifoDecode, TerminationMidPictureReturnsWithinAboutOneSecond) {
    const std::vector<uint8_t> stream = mixedStream();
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
